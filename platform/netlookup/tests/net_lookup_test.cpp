/*
 * Checks YELTNetLookupIP against known names by binding a private hosts file and resolv.conf over
 * the system's. The suite setup does this once and records the outcome in own_files_; when it
 * fails, the fixture's tests are skipped rather than run against the machine's own files. The
 * tests go through Lookup, which also guards the end of the output array. Refusal of bad arguments
 * needs no name resolution, so it is tested without the fixture.
 */
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/netlookup.h"
#include "support/temp_dir.h"

namespace {

using Address = std::pair<int, std::string>;

// The lookups read a hosts file and a resolv.conf of the test's own, bound
// over the system's in a new mount namespace of this process only; the name
// server is one that refuses at once, so an unknown name fails quickly and
// without the network.
class NetLookupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The bind mounts keep the files; the directory goes at the end of the setup.
        const orvanel::test::TempDir files;
        const std::string dir = files.Path();
        // Both files are complete before they are mounted, as each temporary stream closes at the
        // end of its statement. multi.test has four entries but three distinct addresses, which
        // gives the lookup a duplicate to drop.
        std::ofstream(dir + "/hosts") << "127.0.0.1 localhost\n"
                                         "::1 localhost\n"
                                         "192.0.2.10 multi.test\n"
                                         "192.0.2.11 multi.test\n"
                                         "192.0.2.10 multi.test\n"
                                         "2001:db8::10 multi.test\n";
        std::ofstream(dir + "/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
        // The order matters: first a mount namespace of its own, then private propagation, so that
        // the two binds do not spread to the system's namespace. The chain stops at the first
        // failure and leaves own_files_ false.
        own_files_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     ::mount((dir + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
                     ::mount((dir + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    }

    void SetUp() override {
        if (!own_files_) {
            // A skip in SetUp also keeps the test's body from running.
            GTEST_SKIP() << "cannot bind the test's hosts file over /etc/hosts";
        }
    }

    static std::vector<Address> Lookup(const char* host, int max) {
        // One entry more than the lookup is told about. Its family of -7 is a value the lookup
        // does not write, so a change reveals a write past max.
        std::vector<YELTNetIP> out(static_cast<std::size_t>(max) + 1);
        out.back().family = -7;  // past `max`: must stay untouched
        int n = YELTNetLookupIP(host, out.data(), max, 0);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function returns one. A negative n simply leaves the loop below with nothing to copy.
        EXPECT_GE(n, 0);
        EXPECT_LE(n, max);
        EXPECT_EQ(out.back().family, -7);
        std::vector<Address> found;
        for (int i = 0; i < n; ++i) {
            found.emplace_back(out[static_cast<std::size_t>(i)].family, out[static_cast<std::size_t>(i)].addr);
        }
        return found;
    }

    static inline bool own_files_ = false;
};

TEST_F(NetLookupTest, FindsEachAddressOnce) {
    // The empty host is not null, so it passes the argument check and counts as a name that does
    // not resolve: 0 addresses, not an error.
    const struct {
        const char* host;
        std::set<Address> expected;
    } kCases[] = {
        {"127.0.0.1", {{AF_INET, "127.0.0.1"}}},
        {"::1", {{AF_INET6, "::1"}}},
        {"localhost", {{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}}},
        {"multi.test", {{AF_INET, "192.0.2.10"}, {AF_INET, "192.0.2.11"}, {AF_INET6, "2001:db8::10"}}},
        {"no-such-host.invalid", {}},
        {"", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.host);
        std::vector<Address> found = Lookup(c.host, 20);
        // Compared as sets, since the resolver chooses the order. A set hides repeats, so the
        // sizes are compared next: for multi.test a repeated address would give 4 against 3.
        EXPECT_EQ(std::set<Address>(found.begin(), found.end()), c.expected);
        EXPECT_EQ(found.size(), c.expected.size()) << "no duplicates";
    }
}

TEST_F(NetLookupTest, StopsAtMax) {
    // Both limits are below the three distinct addresses of multi.test, so the lookup has to stop
    // early.
    for (int max : {1, 2}) {
        SCOPED_TRACE(max);
        std::vector<Address> found = Lookup("multi.test", max);
        ASSERT_EQ(found.size(), static_cast<std::size_t>(max));
        std::set<Address> all = {{AF_INET, "192.0.2.10"}, {AF_INET, "192.0.2.11"}, {AF_INET6, "2001:db8::10"}};
        std::set<Address> distinct(found.begin(), found.end());
        EXPECT_EQ(distinct.size(), found.size());
        // Which addresses come first is not fixed, so any subset will do. std::includes needs
        // sorted ranges, which sets provide.
        EXPECT_TRUE(std::includes(all.begin(), all.end(), distinct.begin(), distinct.end()));
    }
}

TEST(NetLookup, RefusesBadArguments) {
    YELTNetIP out[2];
    const struct {
        const char* what;
        const char* host;
        YELTNetIP* out;
        int max;
        int flags;
    } kCases[] = {
        {"no host", nullptr, out, 2, 0},           {"no output", "127.0.0.1", nullptr, 2, 0},
        {"max 0", "127.0.0.1", out, 0, 0},         {"negative max", "127.0.0.1", out, -1, 0},
        {"unknown flags", "127.0.0.1", out, 2, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Must be negative: 0 would mean that the name was looked up and not found.
        EXPECT_LT(YELTNetLookupIP(c.host, c.out, c.max, c.flags), 0);
    }
}

}  // namespace
