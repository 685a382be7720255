/*
 * Creates a uniquely named directory and deletes the whole tree on destruction.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace yelt::syslog::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "yelt-sender-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a failed removal there instead of throwing from the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace yelt::syslog::testing
