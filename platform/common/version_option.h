// The one version of the package (CMake's project version), as each of its
// programs answers `--version`.
#pragma once

#include <optional>

namespace yelt::common {

// The package's version, "MAJOR.MINOR".
const char* PackageVersion();

// When the command line is exactly `PROGRAM --version`, prints
// "PROGRAM VERSION" on standard output and gives the exit status (0, or 1
// when the line cannot be written); nullopt for any other command line. Only
// the lone option counts, so that a "--version" among a program's own
// arguments (a parameter text, a file name) keeps its meaning there.
std::optional<int> AnswerVersion(int argc, char** argv, const char* program);

}  // namespace yelt::common
