#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quolbex::cli {

// The program's arguments after its name, as UTF-8 text, into `arguments`. On Windows they are
// read as wide text from the system, never from `argv`, which holds them in the ANSI code page
// and loses every character outside it. False with `error` set (one line, no program name) when
// an argument cannot be read as text.
bool commandLineArguments(int argc, char **argv, std::vector<std::string> &arguments,
                          std::string &error);

// Makes the standard output and error streams take UTF-8 text with "\n" line ends and pass it
// on unchanged. On a Windows console that means setting its output code page to UTF-8 for as
// long as the program runs; elsewhere there is nothing to do.
void prepareStandardStreams();

// Gives the console back the code page and mode it had before prepareStandardStreams() and
// takesEscapes() changed them; also done at exit. For a program that ends without returning
// from main().
void restoreConsole();

// Whether the output call that has just failed failed because nobody reads the pipe any more.
// Ask at once, before any other call of the system or the C library.
bool writeFoundNoReader();

// Whether `stream` goes to a pipe whose reader is gone, asked of the system without writing to
// it; false where the system cannot tell, or the stream is no pipe.
bool pipeReaderGone(std::FILE *stream);

// Whether `stream` goes to a terminal (a console on Windows) that a person reads.
bool isTerminal(std::FILE *stream);

// Whether the terminal `stream` acts on the escape sequence that erases the rest of a line
// ("\033[K"), switching that on where it must be asked for (a Windows console). Ask only of a
// stream for which isTerminal() holds.
bool takesEscapes(std::FILE *stream);

} // namespace quolbex::cli
