// The program's command line: its usage text, and Qt's own options, which every Qt program
// accepts besides its own.
#pragma once

#include <cstdio>

namespace tintora::app {

/// The usage text (--help; after bad arguments on standard error).
void printUsage(std::FILE* to);
/// The first argument that is not one of Qt's options, or null.
const char* firstUnknownArgument(int argc, char** argv);

} // namespace tintora::app
