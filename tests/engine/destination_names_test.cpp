// The destination-name rules on their own: each case a destination folder as it stands, one
// source file, and the name the rules give that file's copy (or why they refuse it).

#include "fault_backend.h"
#include "scripted_window.h"

#include "engine/naming/destination_names.h"
#include "engine/naming/number_text.h"
#include "engine/walk/extension_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;

// As long as the 5000 'x' bytes SetUp writes for a file given as "", so size alone never tells the
// two apart: a case passes only if the bytes themselves are compared.
const std::string kContent(5000, 'c');

// The job as the rules see it: the names its copies wait for, a comparison without yields, and a
// stop that can be asked for.
class FakeJob : public DestinationNames::Job {
public:
    bool isWaitingFor(const std::string &target) const override {
        return waiting.count(target) != 0;
    }
    fs::Folder::Comparison compare(const CopyCandidate &file,
                                   std::optional<fs::ContentHash> *targetHash) override {
        ++comparisons;
        return destination->compareContent(
            file.target.c_str(), file.source(), file.name.c_str(), file.info.size,
            [](std::int64_t) { return true; }, targetHash);
    }
    void keepAlive() override {}
    bool stopped() const override { return false; }

    // Null until SetUp points it at the fixture's folder, and compare() uses it unchecked. The
    // pointer stays good when a test reopens that folder on another path, since the Folder object
    // is the same.
    const fs::Folder *destination = nullptr;
    std::set<std::string> waiting;
    int comparisons = 0;
};

// Where the source file lies: in a source folder of its own, in the destination itself (the
// source is the destination), or in a subfolder of a destination that is the source folder.
enum class SourceAt { OwnFolder, Destination, BelowDestination };

// One row of a test table. The defaults describe the plainest case, a new file going to an empty
// destination, so a row names only what differs. Designated initializers must follow the order of
// declaration, so moving a field here breaks the rows that set it.
struct Case {
    const char *what = "";
    // Since "" stands for 5000 filler bytes, a row cannot ask for a file that is really empty.
    std::map<std::string, std::string> destination = {}; // name -> content ("" for other bytes)
    std::set<std::string> readOnly = {};                 // of those, the read-only ones
    std::set<std::string> waiting = {};                  // names this job's copies wait for
    SourceAt source = SourceAt::OwnFolder;
    const char *sourceName = "IMG_0001.JPG";
    std::int64_t fileNo = 1;
    // Expected:
    std::string target = {};
    // True when the destination already holds this copy under the target name, so that nothing has
    // to be written.
    bool inPlace = false;
    // Must be given along with fileNo by a rename row that starts elsewhere than at 1, even if the
    // number is to stay: the row starting at 5 says 5 here too.
    std::int64_t fileNoAfter = 1;
    // When set, the choice must fail with this operation, and target is then the name whose path
    // the error carries; inPlace is not looked at.
    std::optional<fs::Operation> refused = std::nullopt;
};

// Lets GoogleTest print a failing row by its words; without it the parameter would be shown as raw
// bytes.
std::ostream &operator<<(std::ostream &out, const Case &c) {
    return out << c.what;
}

// The case's words as a test's name: "taken number" is taken_number.
std::string caseName(const ::testing::TestParamInfo<Case> &row) {
    // GoogleTest takes only letters, digits and underscores here, and no name twice in a suite.
    // Each odd character gives its own underscore, so "free" stays as it is and "file, replaced"
    // becomes file__replaced. Two rows that differ only in punctuation would clash.
    std::string name = row.param.what;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class DestinationNamesTest : public ::testing::TestWithParam<Case> {
protected:
    fsys::path src() const { return temp.path() / "src"; }
    fsys::path dst() const { return temp.path() / "dst"; }

    // Makes the folders of the case and opens them; the rules are then made on them.
    void SetUp() override {
        const Case &c = GetParam();
        // In front of the system from the start, so that it knows the folders by their paths.
        system.emplace(std::vector<Fault>{});
        fsys::create_directories(src());
        fsys::create_directories(dst() / "sub");
        for (const auto &[name, content] : c.destination)
            writeText(dst() / name, content.empty() ? std::string(5000, 'x') : content);
        for (const std::string &name : c.readOnly)
            fsys::permissions(dst() / name, fsys::perms::owner_read | fsys::perms::group_read);
        const fsys::path sourceFolder = c.source == SourceAt::OwnFolder     ? src()
                                        : c.source == SourceAt::Destination ? dst()
                                                                            : dst() / "sub";
        if (!fsys::exists(sourceFolder / c.sourceName))
            writeText(sourceFolder / c.sourceName, kContent);
        ASSERT_TRUE(source.open(sourceFolder.string()).done());
        ASSERT_TRUE(destination.open(dst().string()).done());
        ASSERT_TRUE(source.fileInfo(c.sourceName, info).done());
        extensions.extensii("JPG;");
        job.destination = &destination;
        job.waiting = c.waiting;
        fileNo = c.fileNo;
    }

    DestinationNames makeNames() {
        // fileNo is shared with the rules and not just read: choosing a new name moves it on, and
        // the rename test checks it afterwards. It must hold the starting number before a name is
        // asked for.
        DestinationNames names(job, destination, prefix, digits, fileNo, extensions);
        names.setMaxNameLength(destination.maxNameLength());
        // With the source in or below the destination, files lying there may be sources
        // themselves. The rules learn their names from this listing, which is how the "file of the
        // source tree" row comes to be refused.
        if (GetParam().source != SourceAt::OwnFolder) {
            fs::FolderListing listing;
            EXPECT_TRUE(destination.list(listing).done());
            names.noteDestinationIsSource(listing);
        }
        return names;
    }

    // The source file of the case as the copy pass carries it (the fixture holds its folder).
    CopyCandidate candidate(const char *name, std::string target = {}) const {
        CopyCandidate file(std::shared_ptr<const fs::Folder>(std::shared_ptr<void>(), &source),
                           name, 0, "JPG", info);
        file.target = std::move(target);
        return file;
    }

    void expectChosen(const CopyCandidate &file, const NameChoice &chosen) const {
        const Case &c = GetParam();
        if (c.refused) {
            ASSERT_TRUE(chosen.outcome.failed());
            EXPECT_EQ(chosen.outcome.error().operation, *c.refused);
            EXPECT_EQ(chosen.outcome.error().path, destination.pathOf(c.target));
            return;
        }
        ASSERT_TRUE(chosen.outcome.done()) << chosen.outcome.error().message();
        EXPECT_EQ(file.target, c.target);
        EXPECT_EQ(chosen.verdict, c.inPlace ? NameVerdict::InPlace : NameVerdict::Free);
    }

    // Calls about the entry of the case's target name so far.
    int statusCalls() const { return system->calls(FaultOp::Status, "/" + GetParam().target); }

    TempDir temp;
    std::optional<FaultBackend> system;
    fs::Folder source;
    fs::Folder destination;
    fs::FileInfo info;
    ExtensionTable extensions;
    FakeJob job;
    std::string prefix = "Nume";
    // Width of the number in a name: with the prefix above, number 1 gives Nume000001.
    std::int64_t digits = 6;
    std::int64_t fileNo = 1;
};

using RenameModeTest = DestinationNamesTest;
using KeepNameTest = DestinationNamesTest;

// Rename mode, with the destination's earlier copies indexed as the copy pass does first.
TEST_P(RenameModeTest, ChoosesTheName) {
    const Case &c = GetParam();
    DestinationNames names = makeNames();
    names.indexExistingCopies(true);
    CopyCandidate file = candidate(c.sourceName);
    const int before = statusCalls();
    const NameChoice chosen = names.chooseNewName(file, StrNumar(fileNo, digits));
    expectChosen(file, chosen);
    EXPECT_EQ(fileNo, c.fileNoAfter);
    // One look at an entry gives its identity, kind and permission: it is asked about once.
    EXPECT_LE(statusCalls() - before, 1);
}

INSTANTIATE_TEST_SUITE_P(
    DestinationNames, RenameModeTest,
    ::testing::Values(Case{.what = "free", .target = "Nume000001.JPG"},
                      Case{.what = "taken number",
                           .destination = {{"Nume000001.JPG", ""}},
                           .target = "Nume000002.JPG",
                           .fileNoAfter = 2},
                      Case{.what = "number taken by another extension",
                           .destination = {{"Nume000001.PNG", ""}, {"Nume000002", ""}},
                           .target = "Nume000002.JPG",
                           .fileNoAfter = 2},
                      Case{.what = "number of another digit count is another number",
                           .destination = {{"Nume0000001.JPG", ""}},
                           .target = "Nume000001.JPG"},
                      Case{.what = "same content under the number",
                           .destination = {{"Nume000003.JPG", kContent}},
                           .fileNo = 3,
                           .target = "Nume000003.JPG",
                           .inPlace = true,
                           .fileNoAfter = 4},
                      Case{.what = "earlier copy under another number",
                           .destination = {{"Nume000001.JPG", ""}, {"Nume000040.JPG", kContent}},
                           .target = "Nume000040.JPG",
                           .inPlace = true,
                           .fileNoAfter = 41},
                      Case{.what = "numbered after the highest number in use",
                           .destination = {{"Nume000001.JPG", ""}, {"Nume000007.AVI", ""}},
                           .target = "Nume000008.JPG",
                           .fileNoAfter = 8},
                      Case{.what = "a start above the numbers in use",
                           .destination = {{"Nume000007.JPG", ""}},
                           .fileNo = 20,
                           .target = "Nume000020.JPG",
                           .fileNoAfter = 20},
                      Case{.what = "a number in use of another digit count is not counted",
                           .destination = {{"Nume0000009.JPG", ""}, {"Nume00008.JPG", ""}},
                           .target = "Nume000001.JPG"},
                      Case{.what = "a number too high to count is passed over only",
                           .destination = {{"Nume9223372036854775807.JPG", ""},
                                           {"Nume99999999999999999999.JPG", ""},
                                           {"Nume000002.JPG", ""}},
                           .target = "Nume000003.JPG",
                           .fileNoAfter = 3},
                      Case{.what = "a number too high to count held by another extension",
                           .destination = {{"Nume1000000000000000000.PNG", ""}},
                           .fileNo = 1'000'000'000'000'000'000,
                           .target = "Nume1000000000000000001.JPG",
                           .fileNoAfter = 1'000'000'000'000'000'001},
                      Case{.what = "earlier copy under a lower number leaves fileNo",
                           .destination = {{"Nume000002.JPG", kContent}},
                           .fileNo = 5,
                           .target = "Nume000002.JPG",
                           .inPlace = true,
                           .fileNoAfter = 5},
                      Case{.what = "name a copy of this job waits for",
                           .waiting = {"Nume000001.JPG"},
                           .target = "Nume000002.JPG",
                           .fileNoAfter = 2},
                      Case{.what = "earlier copy a copy of this job is to replace",
                           .destination = {{"Nume000001.JPG", kContent}},
                           .waiting = {"Nume000001.JPG"},
                           .target = "Nume000002.JPG",
                           .fileNoAfter = 2},
                      Case{.what = "the source itself",
                           .source = SourceAt::Destination,
                           .sourceName = "Nume000001.JPG",
                           .target = "Nume000001.JPG",
                           .inPlace = true,
                           .fileNoAfter = 2}),
    caseName);

TEST_P(KeepNameTest, KeepsTheName) {
    const Case &c = GetParam();
    DestinationNames names = makeNames();
    if (c.readOnly.count("MINE.JPG") != 0)
        names.noteCopyNamed("MINE.JPG", true, fs::FileInfo{.size = 0, .id = {}, .readOnly = true});
    CopyCandidate file = candidate(c.sourceName);
    const int before = statusCalls();
    const NameChoice chosen = names.keepOwnName(file);
    expectChosen(file, chosen);
    // One look at the entry of the name decides: identity, kind and read-only come together.
    EXPECT_LE(statusCalls() - before, 1);
    EXPECT_EQ(fileNo, c.fileNo); // keep-name mode gives no number
}

// A read-only file of other bytes refuses the copy unless this job made it or a copy of this job
// already waits for the name. A writable one does not: the choice succeeds with inPlace false, and
// the replacing is left to the placement. A file of the source tree is refused even though it is
// writable.
INSTANTIATE_TEST_SUITE_P(
    DestinationNames, KeepNameTest,
    ::testing::Values(Case{.what = "free", .target = "IMG_0001.JPG"},
                      Case{.what = "taken by another file, replaced when placed",
                           .destination = {{"IMG_0001.JPG", ""}},
                           .target = "IMG_0001.JPG"},
                      Case{.what = "read-only target",
                           .destination = {{"IMG_0001.JPG", ""}},
                           .readOnly = {"IMG_0001.JPG"},
                           .target = "IMG_0001.JPG",
                           .refused = fs::Operation::ExistingReadOnly},
                      Case{.what = "read-only target of the same content",
                           .destination = {{"IMG_0001.JPG", kContent}},
                           .readOnly = {"IMG_0001.JPG"},
                           .target = "IMG_0001.JPG",
                           .inPlace = true},
                      Case{.what = "read-only copy this job made",
                           .destination = {{"MINE.JPG", ""}},
                           .readOnly = {"MINE.JPG"},
                           .sourceName = "MINE.JPG",
                           .target = "MINE.JPG"},
                      Case{.what = "read-only target a copy of this job waits for",
                           .destination = {{"IMG_0001.JPG", ""}},
                           .readOnly = {"IMG_0001.JPG"},
                           .waiting = {"IMG_0001.JPG"},
                           .target = "IMG_0001.JPG"},
                      Case{.what = "a file of the source tree",
                           .destination = {{"IMG_0001.JPG", ""}},
                           .source = SourceAt::BelowDestination,
                           .target = "IMG_0001.JPG",
                           .refused = fs::Operation::ExistingIsSource},
                      Case{.what = "the source itself",
                           .source = SourceAt::Destination,
                           .target = "IMG_0001.JPG",
                           .inPlace = true}),
    caseName);

class DestinationNamesPlacementTest : public DestinationNamesTest {};

// A name longer than the destination takes fails before anything is written.
TEST_P(DestinationNamesPlacementTest, NameLongerThanTheDestinationTakesFails) {
    DestinationNames names = makeNames();
    names.setMaxNameLength(13);
    CopyCandidate file = candidate(GetParam().sourceName, "Nume00001.JPG");
    EXPECT_TRUE(names.checkName(file).done());
    file.target = "Nume000001.JPG";
    const fs::Outcome checked = names.checkName(file);
    ASSERT_TRUE(checked.failed());
    EXPECT_EQ(checked.error().operation, fs::Operation::NameCopy);
    EXPECT_EQ(checked.error().code, std::make_error_code(std::errc::filename_too_long));
}

// A name taken between its choice and the placement: rename mode chooses again from there (and
// notes the number given), keep-name mode replaces a writable file.
TEST_P(DestinationNamesPlacementTest, NameTakenMeanwhileIsLookedAtAgain) {
    for (const bool keepName : {false, true}) {
        SCOPED_TRACE(keepName ? "keep-name mode" : "rename mode");
        // Each round in a destination of its own.
        const fsys::path into = dst() / (keepName ? "keep" : "rename");
        fsys::create_directories(into);
        ASSERT_TRUE(destination.open(into.string()).done());
        fileNo = 1;
        DestinationNames names = makeNames();
        CopyCandidate file = candidate(GetParam().sourceName);
        file.keepName = keepName;
        const NameChoice chosen = keepName ? names.keepOwnName(file)
                                           : names.chooseNewName(file, StrNumar(fileNo, digits));
        ASSERT_TRUE(chosen.outcome.done());
        ASSERT_EQ(chosen.verdict, NameVerdict::Free);
        const std::string chosenName = file.target;
        file.copy = std::make_unique<fs::PendingCopy>();
        std::int64_t copied = 0;
        ASSERT_TRUE(file.copy
                        ->write(
                            source, file.name.c_str(), info.id, destination,
                            [](std::int64_t) { return true; }, copied)
                        .done());
        writeText(into / chosenName, "another program's");
        ASSERT_TRUE(placeUnderFreeName(*file.copy, file.target).nameTaken);
        const NameChoice placed = names.placeTaken(file);
        ASSERT_TRUE(placed.outcome.done());
        EXPECT_EQ(placed.verdict, NameVerdict::Free);
        EXPECT_EQ(readText(into / file.target), kContent);
        if (keepName) {
            EXPECT_EQ(file.target, chosenName);
        } else {
            EXPECT_EQ(chosenName, "Nume000001.JPG");
            EXPECT_EQ(file.target, "Nume000002.JPG");
            EXPECT_EQ(readText(into / chosenName), "another program's");
            // The number given is this copy's from now on, whatever the extension: the listing of
            // numbers was made before the copy took it.
            file.extension = "PNG";
            fileNo = 2;
            ASSERT_TRUE(names.chooseNewName(file, StrNumar(fileNo, digits)).outcome.done());
            EXPECT_EQ(file.target, "Nume000003.PNG");
        }
    }
}

// The look calls a name free that the placement calls taken, again and again (on Windows a
// device's name is one): rename mode, choosing again from fileNo, meets that very name and fails
// the file, where trying it once more would never end.
TEST_P(DestinationNamesPlacementTest, NameFreeToTheLookAndTakenToThePlacementFailsTheFile) {
    // More refusals than one choice needs; a loop that tries the name again ends up placed.
    constexpr int kRefusals = 20;
    const std::string name = "Nume000001.JPG";
    std::vector<Fault> refusals;
    for (int nth = 1; nth <= kRefusals; ++nth)
        refusals.push_back(
            {FaultOp::Name, std::make_error_code(std::errc::file_exists), nth, name});
    system.reset();
    system.emplace(refusals);
    ASSERT_TRUE(source.open(src().string()).done());
    ASSERT_TRUE(destination.open(dst().string()).done());
    DestinationNames names = makeNames();
    CopyCandidate file = candidate(GetParam().sourceName);
    ASSERT_TRUE(names.chooseNewName(file, StrNumar(fileNo, digits)).outcome.done());
    ASSERT_EQ(file.target, name);
    file.copy = std::make_unique<fs::PendingCopy>();
    std::int64_t copied = 0;
    ASSERT_TRUE(file.copy
                    ->write(
                        source, file.name.c_str(), info.id, destination,
                        [](std::int64_t) { return true; }, copied)
                    .done());
    ASSERT_TRUE(placeUnderFreeName(*file.copy, file.target).nameTaken);
    const NameChoice placed = names.placeTaken(file);
    ASSERT_TRUE(placed.outcome.failed())
        << "placed after " << system->calls(FaultOp::Name, name) << " tries";
    EXPECT_EQ(placed.outcome.error().code, std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(placed.outcome.error().path, destination.pathOf(name));
    EXPECT_FALSE(fsys::exists(dst() / name));
}

INSTANTIATE_TEST_SUITE_P(DestinationNames, DestinationNamesPlacementTest,
                         ::testing::Values(Case{.what = "one file"}));

// A verdict counts only with an outcome that is done: a failed or stopped choice is never a
// file found in place, whatever verdict came with it.
TEST(NameChoiceTest, AVerdictCountsOnlyWhenItsOutcomeIsDone) {
    const fs::Error failed{fs::Operation::NameCopy, "/dst/a.jpg",
                           std::make_error_code(std::errc::io_error)};
    struct Row {
        const char *what;
        NameChoice choice;
        bool inPlace;
    };
    const Row rows[] = {
        {"in place", {{}, NameVerdict::InPlace}, true},
        {"free", {{}, NameVerdict::Free}, false},
        {"passed over", {{}, NameVerdict::PassOver}, false},
        {"failed", {failed, NameVerdict::InPlace}, false},
        {"stopped", {fs::Outcome::stopped(), NameVerdict::InPlace}, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.choice.inPlace(), row.inPlace) << row.what;
}

} // namespace
} // namespace quolbex::test
