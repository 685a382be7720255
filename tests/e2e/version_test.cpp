// Each of the package's programs tells the one version of the package.
#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

using orvanel::test::RunProgram;

struct ProgramCase {
    const char* name;
    const char* path;
};

class VersionTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(VersionTest, PrintsThePackagesVersionAlone) {
    const orvanel::test::ProgramResult r = RunProgram({GetParam().path, "--version"});
    // On a mismatch the message carries the program's stderr; status 127, for example, means that
    // execv failed on the path.
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole output is compared: for webapi-call it must be that name, a space, the version and
    // one newline, so an extra line fails the test.
    EXPECT_EQ(r.out, std::string(GetParam().name) + " " + ORVANEL_TEST_VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, VersionTest,
                         testing::Values(ProgramCase{"webapi-server", ORVANEL_WEBAPI_SERVER},
                                         ProgramCase{"webapi-call", ORVANEL_WEBAPI_CALL},
                                         ProgramCase{"orvanel-client", ORVANEL_CLIENT}),
                         [](const testing::TestParamInfo<ProgramCase>& info) {
                             std::string name = info.param.name;
                             // GoogleTest takes letters, digits and underscores in these names, so
                             // webapi-server becomes webapiserver. Names must still differ once
                             // the hyphens are gone.
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
