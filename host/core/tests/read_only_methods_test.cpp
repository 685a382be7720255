// The methods a module declares read-only, in the list installed beside it:
// how the list is found and read, and what a module without one gets.
#include "orvanel_host/read_only_methods.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "orvanel_host/host_error.h"
#include "orvanel_host/module.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using orvanel::host::HostError;
using orvanel::host::HostErrorCode;
using orvanel::host::Module;
using orvanel::host::ReadOnlyMethods;

// Only the last extension is replaced: the dots inside YELT.Orvanel.Client stay, and the directory
// is kept as given, absolute or relative.
TEST(ReadOnlyMethodsTest, TheListIsBesideTheModulesLibrary) {
    EXPECT_EQ(ReadOnlyMethods::PathFor("/var/packages/Orvanel/target/lib/YELT.Orvanel.Client.so"),
              "/var/packages/Orvanel/target/lib/YELT.Orvanel.Client.readonly");
    EXPECT_EQ(ReadOnlyMethods::PathFor("lib/libtest.so"), "lib/libtest.readonly");
}

TEST(ReadOnlyMethodsTest, AFoundMethodSaysWhetherItsModuleDeclaresItReadOnly) {
    const Module listed = Module::Load(ORVANEL_TEST_MODULE);
    EXPECT_TRUE(listed.Find("Test.Host", 1, "read")->readOnly);
    EXPECT_FALSE(listed.Find("Test.Host", 1, "echo")->readOnly);
    EXPECT_FALSE(listed.Find("Test.Host", 2, "echo")->readOnly) << "another version is another method";
    // The same library without a list beside it: every method writes.
    const Module unlisted = Module::Load(ORVANEL_SECOND_TEST_MODULE);
    EXPECT_FALSE(unlisted.Find("Test.Host", 1, "read")->readOnly);
}

// The question put to a parsed list is fixed at API A, version 1, so the rows vary the list's text
// instead. A row with a refusal never gets as far as the question, which is why its method may be
// null.
struct ParseCase {
    const char* name;
    const char* text;
    // The method asked for, and whether it is read-only; or the part of the
    // refusal's message when `refusal` is set.
    const char* method;
    bool readOnly;
    const char* refusal;
};

constexpr ParseCase kParseCases[] = {
    {"one line", "A 1 get\n", "get", true, nullptr},
    {"no line end", "A 1 get", "get", true, nullptr},
    {"CR LF", "A 1 get\r\n", "get", true, nullptr},
    {"tabs and blanks", " \tA\t1   get \n", "get", true, nullptr},
    {"comments and blank lines", "# only reads\n\n   \nA 1 get\n# A 1 set\n", "set", false, nullptr},
    {"another method", "A 1 get\n", "set", false, nullptr},
    {"another version", "A 2 get\n", "get", false, nullptr},
    {"empty", "", "get", false, nullptr},
    {"no version", "A get\n", nullptr, false, "line 1 is not \"API VERSION METHOD\""},
    {"a fourth word", "A 1 get more\n", nullptr, false, "line 1"},
    {"a version that is no number", "# x\nA one get\n", nullptr, false, "line 2"},
    {"a negative version", "A -1 get\n", nullptr, false, "line 1"},
    {"a version past int32", "A 2147483648 get\n", nullptr, false, "line 1"},
};

TEST(ReadOnlyMethodsTest, TheListHasOneMethodALineAndAnythingElseIsRefused) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        try {
            const ReadOnlyMethods list = ReadOnlyMethods::Parse(c.text, "/lib/a.readonly");
            // Getting here means Parse took the text, so a row that expects a refusal fails.
            // ASSERT leaves the whole test function, and the rows after it do not run.
            ASSERT_EQ(c.refusal, nullptr) << "taken";
            EXPECT_EQ(list.Contains("A", 1, c.method), c.readOnly);
        } catch (const HostError& e) {
            // Has to come before the searches below, which would otherwise be given a null pointer
            // for a row that expects no refusal.
            ASSERT_NE(c.refusal, nullptr) << e.what();
            EXPECT_EQ(e.code(), HostErrorCode::kModuleLoad);
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            // The message must also name the list, here the path handed to Parse, and not just the
            // line.
            EXPECT_NE(std::string(e.what()).find("/lib/a.readonly"), std::string::npos) << e.what();
        }
    }
}

TEST(ReadOnlyMethodsTest, AModuleWhoseListCannotBeReadIsNotLoaded) {
    orvanel::test::TempDir dir;
    const std::filesystem::path module = dir / "libcopy.so";
    // The copy sits alone in a temporary directory, so each row can put its own list beside it and
    // leave the shared test module's list untouched.
    std::filesystem::copy_file(ORVANEL_TEST_MODULE, module);
    // make puts something at the list's path, and part is text that the load's error must then
    // contain.
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path& list);
        const char* part;
    };
    // 65537 bytes is one past 64 KiB. The text is all '#', which would otherwise read as a single
    // comment line, so size is the only ground for refusing it.
    const Case cases[] = {
        {"malformed", [](const std::filesystem::path& list) { orvanel::test::WriteFile(list, "Test.Host read\n"); },
         "line 1"},
        {"a directory", [](const std::filesystem::path& list) { std::filesystem::create_directory(list); },
         "libcopy.readonly"},
        {"over 64 KiB",
         [](const std::filesystem::path& list) { orvanel::test::WriteFile(list, std::string(65537, '#')); }, "64 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path list = dir / "libcopy.readonly";
        // The rows share one path, and one of them makes a directory there, which remove_all can
        // clear as well as a file. On the first row nothing exists yet, and that is no error.
        std::filesystem::remove_all(list);
        c.make(list);
        try {
            Module::Load(module.string());
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "loaded";
        } catch (const HostError& e) {
            EXPECT_EQ(e.code(), HostErrorCode::kModuleLoad);
            EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << e.what();
        }
    }
}

}  // namespace
