/*
 * Makes one ChildProcess per call from a Spawn and returns what its finish() gives.
 */
#include "child_process.h"

namespace quolbex::test {

Outcome runCli(const Spawn &spawn) {
    ChildProcess child(spawn);
    return child.finish();
}

Outcome runCli(const std::vector<std::string> &arguments) {
    Spawn spawn;
    spawn.arguments = arguments;
    return runCli(spawn);
}

} // namespace quolbex::test
