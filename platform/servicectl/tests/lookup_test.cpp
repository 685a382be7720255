// Finding the package that defines a job does not list /var/packages for
// every call, and still sees at once a package or a job that comes or goes;
// a job's status, which keeps what it read of the pid file, sees every change
// of it.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/servicectl.h"
#include "servicectl/tests/job_support.h"
#include "support/case_name.h"
#include "support/open_watch.h"

namespace {

using namespace yelt::servicectl::testing;
using orvanel::test::OpenWatch;

const std::string kOtherPackage = "/var/packages/OtherPkg";

class LookupTest : public JobTest {
protected:
    void SetUp() override {
        JobTest::SetUp();
        Define("looked-up", "command=/bin/sleep\narg=" + Mark(401) + "\n");
    }
    void TearDown() override {
        std::filesystem::remove_all(kOtherPackage);
        JobTest::TearDown();
    }

    // Looks the job up until a lookup no longer lists the packages (it waits
    // for the directory's times to lie clearly behind it), at most a few
    // seconds; false when every lookup listed them.
    bool LooksUpWithoutListing() {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < bound) {
            watch_.Opens("");
            if (YLIBServicectlIsJobRunning("looked-up", 0) != 0) {
                return false;
            }
            if (watch_.Opens("") == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    OpenWatch watch_{"/var/packages"};
};

TEST_F(LookupTest, TheJobIsFoundWithoutListingThePackagesEachTime) {
    ASSERT_TRUE(LooksUpWithoutListing()) << "every lookup listed /var/packages";
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), 0);
    }
    EXPECT_EQ(watch_.Opens(""), 0);
}

struct LookupCase {
    std::string name;
    // Made right after a lookup that did not list the packages.
    std::function<void()> change;
    // Then: the job's status and a start of it.
    int running;
    int start;
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

class LookupChangeTest : public LookupTest, public ::testing::WithParamInterface<LookupCase> {};

const LookupCase kChanges[] = {
    {"another package defines the job too",
     [] { WriteFile(kOtherPackage + "/target/service/jobs/looked-up.job", "command=/bin/true\n"); }, -1, -1},
    {"the job's definition is removed", [] { std::filesystem::remove(JobFile("looked-up")); }, 0, -1},
    {"the package is removed", [] { std::filesystem::remove_all("/var/packages/TestPkg"); }, 0, -1},
    {"the job moves to a new package",
     [] {
         std::filesystem::remove(JobFile("looked-up"));
         WriteFile(kOtherPackage + "/target/service/jobs/looked-up.job", "command=/bin/sleep\narg=" + Mark(402) + "\n");
     },
     0, 0},
};

TEST_P(LookupChangeTest, TheNextLookupSeesTheChange) {
    const LookupCase& c = GetParam();
    ASSERT_TRUE(LooksUpWithoutListing());
    c.change();
    EXPECT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), c.running);
    EXPECT_EQ(YLIBServicectlJobStart("looked-up"), c.start);
    if (c.start == 0) {
        EXPECT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), 1);
        EXPECT_EQ(YLIBServicectlJobStop("looked-up"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, LookupChangeTest, ::testing::ValuesIn(kChanges), orvanel::test::CaseName());

// A job defined after its package was looked up is found.
TEST_F(LookupTest, AJobDefinedLaterIsFound) {
    ASSERT_TRUE(LooksUpWithoutListing());
    Define("later", "command=/bin/sleep\narg=" + Mark(403) + "\n");
    Started("later");
    EXPECT_EQ(YLIBServicectlJobStart("later"), 0);
    EXPECT_EQ(YLIBServicectlIsJobRunning("later", 0), 1);
}

// What a status call kept must lie clearly behind its stamps; this is
// longer than that.
void LetStampsSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

std::string PidText(const std::string& job) { return orvanel::test::ReadFile(PidFile(job)); }

// The same record with another last digit of its start time: the same size,
// and no longer the running process.
void RewriteStartTimeInPlace(const std::string& path) {
    std::string text = orvanel::test::ReadFile(path);
    char& last = text[text.size() - 2];
    last = last == '9' ? '0' : static_cast<char>(last + 1);
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

TEST_F(LookupTest, TheStatusSeesEveryChangeOfThePidFile) {
    LetStampsSettle();
    ASSERT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), 0);
    ASSERT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), 0);

    ASSERT_EQ(YLIBServicectlJobStart("looked-up"), 0);
    Started("looked-up");
    EXPECT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), 1) << "a pid file that appeared";
    LetStampsSettle();
    EXPECT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), 1);
    EXPECT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), 1);

    const std::string record = PidText("looked-up");
    RewriteStartTimeInPlace(PidFile("looked-up"));
    EXPECT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), 0) << "a record rewritten in place";
    WriteFile(PidFile("looked-up"), record);
    EXPECT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), 1);
    LetStampsSettle();
    EXPECT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), 1);

    // The process ends while its pid file stays.
    const std::optional<pid_t> pid = PidOf("looked-up");
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (YLIBServicectlIsJobRunning("looked-up", 0) == 1 && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), 0) << "a process that ended";

    EXPECT_EQ(YLIBServicectlJobStop("looked-up"), 0);
    EXPECT_EQ(YLIBServicectlIsJobRunning("looked-up", 0), 0) << "a pid file that was removed";
}

}  // namespace
