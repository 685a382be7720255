/*
 * Drives Logger against the event file under ORVANEL_PACKAGE_ROOT and reads the lines back from
 * disk. The fixture deletes the package directory before and after each of its tests, so these
 * need the right to write there and must not run beside anything that uses it. Logger stamps lines
 * with the current time, so its tests check just the shape or length of the stamp; the exact
 * conversion is checked on EventLine with a fixed time.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logger/event_line.h"
#include "platform/logger.h"

namespace {

const std::string kRoot = ORVANEL_PACKAGE_ROOT;
const std::string kEventFile = kRoot + "/var/log/events.log";

// A file that cannot be opened gives an empty vector, so callers check the size before they index.
// The newlines are stripped.
std::vector<std::string> EventLines() {
    std::ifstream in(kEventFile);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all("/var/packages/Orvanel"); }
    void TearDown() override { std::filesystem::remove_all("/var/packages/Orvanel"); }
};

TEST_F(LoggerTest, AppendsEventsInOrderAndMakesTheDirectory) {
    // Proves the starting state, so that the later success shows the logger made the directory
    // itself.
    ASSERT_FALSE(std::filesystem::exists(kRoot + "/var/log"));
    Logger logger;
    EXPECT_EQ(logger.LogAddServStart("Log sending"), 0);
    EXPECT_EQ(logger.LogAddServStop("Log sending"), 0);
    // A second Logger adds to the same file, since the order of events lives in the file and not
    // in the object.
    EXPECT_EQ(Logger().LogAddServStart("Other"), 0);

    std::vector<std::string> lines = EventLines();
    ASSERT_EQ(lines.size(), 3u);
    const std::string stamp = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z )";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + R"(Service \[Log sending\] started)"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + R"(Service \[Log sending\] stopped)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + R"(Service \[Other\] started)"))) << lines[2];
}

TEST_F(LoggerTest, KeepsEarlierLines) {
    std::filesystem::create_directories(kRoot + "/var/log");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the logger opens it.
    std::ofstream(kEventFile) << "earlier event\n";
    EXPECT_EQ(Logger().LogAddServStop("Log sending"), 0);
    std::vector<std::string> lines = EventLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier event");
}

TEST_F(LoggerTest, LabelCannotForgeALine) {
    // Pairs of label and its written form: a newline becomes \x0a and ']' becomes \x5d, while
    // UTF-8 letters pass unchanged. The label with a NUL gives its length, 3 + 1 + 4 = 8, because
    // the constructor would otherwise stop at the NUL.
    const struct {
        std::string label;
        std::string written;
    } kCases[] = {
        {"a\nb", "a\\x0ab"},
        {"x\n2024-01-01T00:00:00Z Service [Log sending] stopped",
         "x\\x0a2024-01-01T00:00:00Z Service [Log sending\\x5d stopped"},
        {"cr\rtab\tdel\x7f", "cr\\x0dtab\\x09del\\x7f"},
        {"back\\slash", "back\\x5cslash"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"Journal \xc3\xa9t\xc3\xa9", "Journal \xc3\xa9t\xc3\xa9"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.written);
        // Starts each case with no file, so that exactly one line is expected.
        std::filesystem::remove(kEventFile);
        EXPECT_EQ(Logger().LogAddServStart(c.label), 0);
        std::vector<std::string> lines = EventLines();
        ASSERT_EQ(lines.size(), 1u);
        std::string tail = " Service [" + c.written + "] started";
        EXPECT_TRUE(lines[0].ends_with(tail)) << lines[0];
        // The stamp takes 20 characters. With the empty label the tail is 19 long, so the line
        // must have 39; anything extra in front of the tail would show here.
        EXPECT_EQ(lines[0].size(), 20 + tail.size()) << lines[0];
    }
}

TEST_F(LoggerTest, UnwritableEventFileFails) {
    const struct {
        const char* what;
        void (*prepare)();
    } kCases[] = {
        {"event file is a directory", [] { std::filesystem::create_directories(kEventFile); }},
        {"log directory is a file",
         [] {
             std::filesystem::create_directories(kRoot + "/var");
             std::ofstream(kRoot + "/var/log") << "x";
         }},
        {"event file is a symbolic link",
         [] {
             std::filesystem::create_directories(kRoot + "/var/log");
             std::filesystem::create_symlink(kRoot + "/elsewhere", kEventFile);
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left in the way, since prepare expects to build its
        // obstacle from nothing.
        std::filesystem::remove_all("/var/packages/Orvanel");
        c.prepare();
        EXPECT_LT(Logger().LogAddServStart("Log sending"), 0);
        EXPECT_LT(Logger().LogAddServStop("Log sending"), 0);
    }
    // The logger opens with O_CREAT, so following the link would have created its target. The link
    // case must stay last, or the next round's clean-up could remove the evidence.
    EXPECT_FALSE(std::filesystem::exists(kRoot + "/elsewhere"));
}

TEST(EventLine, UtcTimeLabelAndEvent) {
    EXPECT_EQ(yelt::logger::EventLine(1714566896, "Log sending", "started"),
              "2024-05-01T12:34:56Z Service [Log sending] started\n");
}

}  // namespace
