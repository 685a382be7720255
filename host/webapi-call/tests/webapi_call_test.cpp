#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

using orvanel::test::ProgramResult;
using orvanel::test::RunProgram;

const std::filesystem::path kDir = "/var/packages/webapi-call-test";

std::vector<std::string> Command(std::vector<std::string> args) {
    args.insert(args.begin(), ORVANEL_WEBAPI_CALL);
    return args;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

class WebapiCallTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(kDir);
        std::filesystem::create_directories(kDir);
    }
    void TearDown() override { std::filesystem::remove_all(kDir); }
};

struct CallCase {
    std::vector<std::string> args;
    int status;
    // Exactly the standard output, or, when empty, no standard output and a
    // message on standard error that holds `err_part`.
    const char* out;
    const char* err_part;
};

TEST_F(WebapiCallTest, AnswersAndRefusesWithDistinctStatuses) {
    const std::string m = ORVANEL_TEST_MODULE;
    const CallCase cases[] = {
        {{"--module", m, "Test.Host", "1", "echo", R"({"value":[1,"\u00e9"]})"}, 0,
         "{\"success\":true,\"data\":[1,\"\xc3\xa9\"]}\n", ""},
        {{"--module=" + m, "Test.Host", "1", "echo"}, 0, "{\"success\":true,\"data\":null}\n", ""},
        {{"Test.Host", "1", "echo", "{}", "--module", m}, 0, "{\"success\":true,\"data\":null}\n", ""},
        {{"--module", m, "Test.Host", "1", "fail"}, 1, "{\"success\":false,\"error\":{\"code\":5001,\"data\":null}}\n",
         ""},
        {{"--module", m, "Test.Host", "1", "throws"}, 1, "{\"success\":false,\"error\":{\"code\":100,\"data\":null}}\n",
         ""},
        {{"--module", m, "Test.Host", "1", "untouched"}, 1,
         "{\"success\":false,\"error\":{\"code\":101,\"data\":null}}\n", ""},
        {{"--module", m, "Test.Host", "1", "refused"}, 1,
         "{\"success\":false,\"error\":{\"code\":120,\"data\":{\"name\":\"enable\",\"reason\":\"required\"}}}\n", ""},
        {{"--module", m, "Test.Host", "3", "echo"}, 2, "", "no method Test.Host version 3 echo"},
        {{"--module", m, "Test.Host", "1", "no_check"}, 2, "", "no method"},
        {{"--module", m, "Test.Host", "1x", "echo"}, 2, "", "VERSION"},
        {{"--module", m, "Test.Host", "-1", "echo"}, 2, "", "unknown option -1"},
        {{"--module", m, "Test.Host", "", "echo"}, 2, "", "VERSION"},
        {{"--module", m, "Test.Host", "2147483648", "echo"}, 2, "", "VERSION"},
        {{"--module", m, "Test.Host", "1", "echo", "{"}, 2, "", "not valid JSON"},
        {{"--module", m, "Test.Host", "1", "echo", "{} {}"}, 2, "", "not valid JSON"},
        {{"--module", m, "Test.Host", "1", "echo", "{'a':1}"}, 2, "", "not valid JSON"},
        {{"--module", m, "Test.Host", "1", "echo", "[1]"}, 2, "", "must be a JSON object"},
        {{"--module", m, "Test.Host", "1", "echo", "\"x\""}, 2, "", "PARAMS_JSON"},
        {{"--module", m, "Test.Host", "1"}, 2, "", "API VERSION METHOD"},
        {{"--module", m, "Test.Host", "1", "echo", "{}", "extra"}, 2, "", "API VERSION METHOD"},
        {{"Test.Host", "1", "echo"}, 2, "", "--module PATH is required"},
        {{"--module"}, 2, "", "--module needs a value"},
        {{"--module", m, "--output=", "Test.Host", "1", "echo"}, 2, "", "--output needs a file name"},
        {{"--bogus", "--module", m, "Test.Host", "1", "echo"}, 2, "", "unknown option --bogus"},
        {{"--module", "/nonexistent/m.so", "Test.Host", "1", "echo"}, 2, "", "/nonexistent/m.so"},
    };
    for (const CallCase& c : cases) {
        const auto argv = Command(c.args);
        const ProgramResult r = RunProgram(argv);
        SCOPED_TRACE(orvanel::test::Describe(argv, r));
        EXPECT_EQ(r.status, c.status);
        if (*c.out != '\0') {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(c.err_part), std::string::npos);
        }
    }
}

TEST_F(WebapiCallTest, HelpDescribesTheCommand) {
    const auto argv = Command({"--help"});
    const ProgramResult r = RunProgram(argv);
    SCOPED_TRACE(orvanel::test::Describe(argv, r));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: webapi-call --module PATH", 0), 0U);
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);
}

const std::string kBody("-----BEGIN X-----\n\0\xff\n", 21);
constexpr const char* kHeadersLine =
    "{\"success\":true,\"download\":{\"headers\":[[\"content-disposition\",\"attachment; "
    "filename=\\\"f.txt\\\"\"]],\"size\":21}}\n";

TEST_F(WebapiCallTest, DownloadToStandardOutputPutsTheHeadersOnStandardError) {
    WriteFile(kDir / "f.txt", kBody);
    const auto argv = Command({"--module", ORVANEL_TEST_MODULE, "Test.Host", "1", "download",
                               "{\"path\":\"" + (kDir / "f.txt").string() + "\"}"});
    const ProgramResult r = RunProgram(argv);
    SCOPED_TRACE(orvanel::test::Describe(argv, r));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBody);
    EXPECT_EQ(r.err, kHeadersLine);
}

TEST_F(WebapiCallTest, DownloadToAFileReplacesItWhole) {
    WriteFile(kDir / "f.txt", kBody);
    WriteFile(kDir / "out.crt", "old content that is longer than the new one, to be replaced whole\n");
    const auto argv = Command({"--module", ORVANEL_TEST_MODULE, "--output", (kDir / "out.crt").string(), "Test.Host",
                               "1", "download", "{\"path\":\"" + (kDir / "f.txt").string() + "\"}"});
    const ProgramResult r = RunProgram(argv);
    SCOPED_TRACE(orvanel::test::Describe(argv, r));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHeadersLine);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(kDir / "out.crt"), kBody);
    // Nothing but the two files: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kDir), std::filesystem::directory_iterator()), 2);
}

TEST_F(WebapiCallTest, DownloadThatCannotBeWrittenFailsWithoutAFile) {
    WriteFile(kDir / "f.txt", kBody);
    const auto argv = Command({"--module", ORVANEL_TEST_MODULE, "--output", (kDir / "missing" / "out.crt").string(),
                               "Test.Host", "1", "download", "{\"path\":\"" + (kDir / "f.txt").string() + "\"}"});
    const ProgramResult r = RunProgram(argv);
    SCOPED_TRACE(orvanel::test::Describe(argv, r));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("missing"), std::string::npos);
}

TEST_F(WebapiCallTest, FailedDownloadIsAnErrorAndWritesNoFile) {
    const auto argv = Command({"--module", ORVANEL_TEST_MODULE, "--output", (kDir / "out.crt").string(), "Test.Host",
                               "1", "download", "{\"path\":\"" + (kDir / "absent").string() + "\"}"});
    const ProgramResult r = RunProgram(argv);
    SCOPED_TRACE(orvanel::test::Describe(argv, r));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"success\":false,\"error\":{\"code\":102,\"data\":null}}\n");
    EXPECT_FALSE(std::filesystem::exists(kDir / "out.crt"));
}

}  // namespace
