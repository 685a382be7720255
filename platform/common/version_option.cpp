/*
 * Answers a lone --version straight on the descriptor, without stdio buffering, so a failed write
 * is known in time for the exit status.
 */
#include "common/version_option.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "common/write_all.h"

namespace yelt::common {

const char* PackageVersion() { return ORVANEL_VERSION; }

std::optional<int> AnswerVersion(int argc, char** argv, const char* program) {
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0) {
        return std::nullopt;
    }
    return WriteAll(STDOUT_FILENO, std::string(program) + " " + PackageVersion() + "\n") == 0 ? 0 : 1;
}

}  // namespace yelt::common
