// Most of a webapi-call's start-up is the loader's work for each shared
// object, so the set of objects it loads is kept from growing: a library
// that the program or the module gains fails here, by name, before it shows
// as a slower start in the performance report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/run_program.h"

namespace {

namespace st = orvanel::test;

struct Case {
    const char* name;
    std::vector<std::string> args;  // after the program's path
    std::set<std::string> allowed;  // file names of the objects that may load
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::set<std::string> kOwn = {"libwebapi.so",  "libjsoncpp.so.25", "libstdc++.so.6",
                                    "libgcc_s.so.1", "libc.so.6",        "libm.so.6"};

std::set<std::string> WithModule() {
    std::set<std::string> all = kOwn;
    all.insert({"YELT.Orvanel.Client.so", "libyeltsyslogclient.so", "libyeltsyslog.so", "libyeltcore.so.6",
                "libyeltsdk.so.6", "libyeltnetsdk.so.6", "libyeltsyslogsend.so"});
    return all;
}

const Case kCases[] = {
    {"get through the module", {"--module", LOADED_OBJECTS_MODULE, "YELT.Orvanel.Client", "1", "get"}, WithModule()},
    {"help alone", {"--help"}, kOwn},
};

// The objects that the loader mapped, by file name, as LD_DEBUG=files reports
// them; the sanitizers' runtimes, which only their builds load, left out.
std::set<std::string> LoadedObjects(const std::string& report) {
    static const std::regex line(R"(file=(\S+) \[0\];  generating link map)");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), line); it != std::sregex_iterator(); ++it) {
        std::string path = (*it)[1];
        std::string name = path.substr(path.find_last_of('/') + 1);
        if (name.rfind("libasan.so", 0) == 0 || name.rfind("libubsan.so", 0) == 0) {
            continue;
        }
        names.insert(name);
    }
    return names;
}

class LoadedObjectsTest : public ::testing::TestWithParam<Case> {};

TEST_P(LoadedObjectsTest, LoadsNoObjectBeyondItsSet) {
    const Case& c = GetParam();
    // Read by the loader of each program started from here on, not by ours.
    ASSERT_EQ(::setenv("LD_DEBUG", "files", 1), 0);
    std::vector<std::string> argv{LOADED_OBJECTS_WEBAPI_CALL};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const st::ProgramResult r = st::RunProgram(argv, std::chrono::seconds(60));
    ::unsetenv("LD_DEBUG");
    ASSERT_FALSE(r.timed_out) << st::Describe(argv, r);

    const std::set<std::string> loaded = LoadedObjects(r.err);
    ASSERT_FALSE(loaded.empty()) << "the loader reported nothing: " << st::Describe(argv, r);
    std::vector<std::string> extra;
    std::set_difference(loaded.begin(), loaded.end(), c.allowed.begin(), c.allowed.end(), std::back_inserter(extra));
    EXPECT_TRUE(extra.empty()) << "loaded beyond its set: " << ::testing::PrintToString(extra);
}

INSTANTIATE_TEST_SUITE_P(Programs, LoadedObjectsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return st::TestNameOf(info.param.name); });

}  // namespace
