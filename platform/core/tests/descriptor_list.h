// What the test helper's "fds" mode wrote: each open descriptor of the
// helper and what it led to.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "support/files.h"

namespace yelt::core::testing {

inline std::map<int, std::string> ReadDescriptorList(const std::string& file) {
    std::map<int, std::string> fds;
    std::istringstream lines(orvanel::test::ReadFile(file));
    int fd = 0;
    std::string target;
    while (lines >> fd >> target) {
        fds[fd] = target;
    }
    return fds;
}

}  // namespace yelt::core::testing
