// Readable names for the cases of a parameterised test, made from the prose
// name in each case's row, as in
//   INSTANTIATE_TEST_SUITE_P(Uploads, UploadTest, ::testing::ValuesIn(kCases), CaseName());
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace orvanel::test {

// Each run of characters that GoogleTest does not take in a name becomes one
// underscore: "TLS over UDP, BSD" is TLS_over_UDP_BSD.
inline std::string TestNameOf(std::string_view prose) {
    std::string name;
    bool gap = false;
    for (const char c : prose) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && !name.empty()) {
                name += '_';
            }
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

// The name generator for a table whose rows have a `name`.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return TestNameOf(info.param.name);
    }
};

}  // namespace orvanel::test
