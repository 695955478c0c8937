// The program's command line: its usage text, and Qt's own options, which every Qt program
// accepts besides its own.
#pragma once

#include <cstdio>
#include <optional>

namespace tintora::bus {
struct Command;
}

namespace tintora::app {

/// The usage text (--help; after bad arguments on standard error).
void printUsage(std::FILE* to);
/// The first argument that is not one of Qt's options, or null.
const char* firstUnknownArgument(int argc, char** argv);
/// Reads the command line: the exit status where it decides alone (--help, --version, bad
/// arguments, with what they print), else nothing and the command to the running copy, if any,
/// in command.
std::optional<int> readCommandLine(int argc, char** argv, tintora::bus::Command* command);

} // namespace tintora::app
