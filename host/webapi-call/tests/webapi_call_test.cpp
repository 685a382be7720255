/*
 * Runs the webapi-call program as a separate process, mostly against the test module, and checks
 * its exit status, standard output and standard error. Across the tests, status 0 is a successful
 * answer, 1 an error answer from the method, 2 a call refused as badly put, 3 an output file that
 * could not be written and 4 a package lock that was not obtained. Most tests walk a table of
 * cases, building the argument list with Command and adding it to the failure trace. The fixture
 * wipes two fixed directories around each test, so two runs at the same time on one machine would
 * delete each other's files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/run_program.h"

namespace {

using orvanel::test::ProgramResult;
using orvanel::test::ReadFile;
using orvanel::test::RunProgram;
using orvanel::test::WriteFile;

// SetUp and TearDown delete this whole tree, so it must never name a directory that holds anything
// else.
const std::filesystem::path kDir = "/var/packages/webapi-call-test";
const std::filesystem::path kPackageRoot = ORVANEL_PACKAGE_ROOT;
// Built from kPackageRoot, which must stay defined above it: objects of one source file are
// initialized in order of definition.
const std::filesystem::path kLockFile = kPackageRoot / "var/run/webapi.lock";

// The list is taken by value, so putting the program's path in front changes only this copy;
// callers pass just the arguments after the program name.
std::vector<std::string> Command(std::vector<std::string> args) {
    args.insert(args.begin(), ORVANEL_WEBAPI_CALL);
    return args;
}

class WebapiCallTest : public testing::Test {
protected:
    void SetUp() override {
        // Cleared before as well as after, because a run that was killed never reached TearDown,
        // and its leftovers would upset tests that count files or expect one to be absent.
        // Removing a path that does not exist is no error.
        std::filesystem::remove_all(kDir);
        std::filesystem::create_directories(kDir);
        // Each test finds the package without var/run, as after an install.
        std::filesystem::remove_all(kPackageRoot);
    }
    void TearDown() override {
        std::filesystem::remove_all(kDir);
        std::filesystem::remove_all(kPackageRoot);
    }
};

struct CallCase {
    std::vector<std::string> args;
    int status;
    // Exactly the standard output, or, when empty, no standard output and a
    // message on standard error that holds `err_part`.
    const char* out;
    // Left empty in the rows that expect output; there standard error must be exactly empty
    // instead.
    const char* err_part;
};

TEST_F(WebapiCallTest, AnswersAndRefusesWithDistinctStatuses) {
    const std::string m = ORVANEL_TEST_MODULE;
    const CallCase cases[] = {
        {{"--module", m, "Test.Host", "1", "echo", R"({"value":[1,"\u00e9"]})"},
         0,
         "{\"success\":true,\"data\":[1,\"\xc3\xa9\"]}\n",
         ""},
        {{"--module=" + m, "Test.Host", "1", "echo"}, 0, "{\"success\":true,\"data\":null}\n", ""},
        {{"Test.Host", "1", "echo", "{}", "--module", m}, 0, "{\"success\":true,\"data\":null}\n", ""},
        {{"--module", m, "Test.Host", "1", "fail"},
         1,
         "{\"success\":false,\"error\":{\"code\":5001,\"data\":null}}\n",
         ""},
        {{"--module", m, "Test.Host", "1", "throws"},
         1,
         "{\"success\":false,\"error\":{\"code\":100,\"data\":null}}\n",
         ""},
        {{"--module", m, "Test.Host", "1", "untouched"},
         1,
         "{\"success\":false,\"error\":{\"code\":101,\"data\":null}}\n",
         ""},
        {{"--module", m, "Test.Host", "1", "refused"},
         1,
         "{\"success\":false,\"error\":{\"code\":120,\"data\":{\"name\":\"enable\",\"reason\":\"required\"}}}\n",
         ""},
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
        {{"--module", m, "--lock-wait", "0", "Test.Host", "1", "echo"}, 0, "{\"success\":true,\"data\":null}\n", ""},
        {{"--module", m, "--lock-wait", "1s", "Test.Host", "1", "echo"}, 2, "", "--lock-wait"},
        {{"--module", m, "--lock-wait=-1", "Test.Host", "1", "echo"}, 2, "", "--lock-wait"},
        {{"--module", m, "--lock-wait", "86401", "Test.Host", "1", "echo"}, 2, "", "--lock-wait"},
        {{"--module", m, "Test.Host", "1", "echo", "--lock-wait"}, 2, "", "--lock-wait needs a value"},
    };
    for (const CallCase& c : cases) {
        const auto argv = Command(c.args);
        const ProgramResult r = RunProgram(argv);
        // The checks below do not stop the loop, so one run reports each failing row, and this
        // trace tells which command it was.
        SCOPED_TRACE(orvanel::test::Describe(argv, r));
        EXPECT_EQ(r.status, c.status);
        if (*c.out != '\0') {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "");
            // A substring check, so that wording around it may change. A refusal row needs a
            // non-empty part, as an empty one is found in any text.
            EXPECT_NE(r.err.find(c.err_part), std::string::npos);
        }
    }
}

TEST_F(WebapiCallTest, HelpDescribesTheCommand) {
    const auto argv = Command({"--help"});
    const ProgramResult r = RunProgram(argv);
    SCOPED_TRACE(orvanel::test::Describe(argv, r));
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 looks only at the start of the text, so this demands that the usage
    // line comes first.
    EXPECT_EQ(r.out.rfind("usage: webapi-call --module PATH", 0), 0U);
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);
}

// The length is given because the text holds a NUL byte, at which a plain C string would end: 17
// characters of the BEGIN line, a line feed, NUL, 0xFF and a line feed make 21. The odd bytes show
// that a download is passed on as binary, not as text.
const std::string kBody("-----BEGIN X-----\n\0\xff\n", 21);
// The size 21 is the length of kBody and f.txt the file the download tests write, so these must
// change together.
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
    // Exact equality, NUL included: had the headers line gone to standard output too, a caller
    // redirecting it would get a damaged file.
    EXPECT_EQ(r.out, kBody);
    EXPECT_EQ(r.err, kHeadersLine);
}

TEST_F(WebapiCallTest, DownloadToAFileReplacesItWhole) {
    WriteFile(kDir / "f.txt", kBody);
    // The old file is longer on purpose: writing over it without truncation would leave its tail
    // after the new 21 bytes.
    WriteFile(kDir / "out.crt", "old content that is longer than the new one, to be replaced whole\n");
    const auto argv = Command({"--module", ORVANEL_TEST_MODULE, "--output", (kDir / "out.crt").string(), "Test.Host",
                               "1", "download", "{\"path\":\"" + (kDir / "f.txt").string() + "\"}"});
    const ProgramResult r = RunProgram(argv);
    SCOPED_TRACE(orvanel::test::Describe(argv, r));
    EXPECT_EQ(r.status, 0);
    // With the body going to a file, standard output is free for the headers line, and standard
    // error stays empty, the reverse of the download without --output.
    EXPECT_EQ(r.out, kHeadersLine);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(kDir / "out.crt"), kBody);
    // Nothing but the two files: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kDir), std::filesystem::directory_iterator()), 2);
}

TEST_F(WebapiCallTest, DownloadThatCannotBeWrittenFailsWithoutAFile) {
    WriteFile(kDir / "f.txt", kBody);
    // The directory "missing" is never created, and the program is expected not to create it.
    const auto argv = Command({"--module", ORVANEL_TEST_MODULE, "--output", (kDir / "missing" / "out.crt").string(),
                               "Test.Host", "1", "download", "{\"path\":\"" + (kDir / "f.txt").string() + "\"}"});
    const ProgramResult r = RunProgram(argv);
    SCOPED_TRACE(orvanel::test::Describe(argv, r));
    // Status 3 keeps a failed write apart from an error answer of the method (1) and a bad command
    // line (2); no answer is printed, so a script cannot take it for a success.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    // Part of the output path, so the message must say which path failed.
    EXPECT_NE(r.err.find("missing"), std::string::npos);
}

TEST_F(WebapiCallTest, FailedDownloadIsAnErrorAndWritesNoFile) {
    const auto argv = Command({"--module", ORVANEL_TEST_MODULE, "--output", (kDir / "out.crt").string(), "Test.Host",
                               "1", "download", "{\"path\":\"" + (kDir / "absent").string() + "\"}"});
    const ProgramResult r = RunProgram(argv);
    SCOPED_TRACE(orvanel::test::Describe(argv, r));
    // The method ran and answered with an error, so the answer goes to standard output as for any
    // other method, even though --output was given.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"success\":false,\"error\":{\"code\":102,\"data\":null}}\n");
    EXPECT_FALSE(std::filesystem::exists(kDir / "out.crt"));
}

// Wraps `inner` in `depth` levels: Nested(2, '[', "1") gives [[1]], and with '{' it gives
// {"k":{"k":1}}. Any `open` other than '[' means objects.
std::string Nested(int depth, char open, const std::string& inner) {
    const std::string prefix = open == '[' ? "[" : "{\"k\":";
    const char close = open == '[' ? ']' : '}';
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += prefix;
    }
    text += inner;
    text.append(static_cast<size_t>(depth), close);
    return text;
}

enum class Source { kArgument, kFile };

// One nesting depth on either side of the limit of 64 levels, with the status it must give.
struct NestingCase {
    const char* what;
    // Levels of arrays or objects: the whole parameters, or, when wrapped,
    // the value of "value" inside the parameters' own object.
    int depth;
    char open;
    // Wrapping adds one level, so a depth of 63 makes 64 levels in all and a depth of 64 makes 65.
    bool wrapped;
    Source source;
    int status;
};

// The bare arrays are not an object either, yet the test expects the message about depth, so the
// depth has to be checked before the type. The 100000 arrays take 200001 bytes, more than the 128
// KiB one argument may hold, and therefore go through a file.
constexpr NestingCase kNesting[] = {
    // The outer object is the first level.
    {"64 levels, arrays inside", 63, '[', true, Source::kArgument, 0},
    {"65 levels, arrays inside", 64, '[', true, Source::kArgument, 2},
    {"64 objects", 64, '{', false, Source::kArgument, 0},
    {"65 objects", 65, '{', false, Source::kArgument, 2},
    {"1000 arrays", 1000, '[', false, Source::kArgument, 2},
    {"999 objects", 999, '{', false, Source::kArgument, 2},
    {"64 levels, objects inside, in a file", 63, '{', true, Source::kFile, 0},
    {"100000 arrays in a file", 100000, '[', false, Source::kFile, 2},
};

TEST_F(WebapiCallTest, ParametersNestedTooDeeplyAreAUsageError) {
    for (const NestingCase& c : kNesting) {
        SCOPED_TRACE(c.what);
        const std::string nested = Nested(c.depth, c.open, "1");
        const std::string params = c.wrapped ? "{\"value\":" + nested + "}" : nested;
        std::vector<std::string> args = {"--module", ORVANEL_TEST_MODULE, "Test.Host", "1", "echo"};
        if (c.source == Source::kFile) {
            WriteFile(kDir / "params.json", params);
            // The = form keeps option and path in one argument.
            args.push_back("--params-file=" + (kDir / "params.json").string());
        } else {
            args.push_back(params);
        }
        const auto argv = Command(args);
        const ProgramResult r = RunProgram(argv);
        // Cut short because the command can carry the parameters themselves: 999 objects alone are
        // 5995 characters.
        SCOPED_TRACE(orvanel::test::Describe(argv, r).substr(0, 2000));
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            // echo answers "value", which an unwrapped object lacks.
            EXPECT_EQ(r.out, "{\"success\":true,\"data\":" + (c.wrapped ? nested : "null") + "}\n");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("nests deeper than 64 levels"), std::string::npos);
        }
    }
}

// A case with no content leaves the file absent, while empty content writes an empty file; the two
// must fail with different messages.
struct ParamsFileCase {
    const char* what;
    // Written to kDir/params.json unless none.
    std::optional<std::string> content;
    // Added after the method name, so that "{}" in a row becomes the positional parameters.
    std::vector<std::string> args;
    // Standard input, or /dev/null.
    bool contentOnStandardInput;
    int status;
    const char* out;
    const char* err_part;
};

TEST_F(WebapiCallTest, ParametersComeFromAFileOrStandardInput) {
    const std::string m = ORVANEL_TEST_MODULE;
    // Kept in named strings, as the table below stores their c_str() pointers, which must stay
    // valid until the loop is done.
    const std::string file = (kDir / "params.json").string();
    const std::string dir = kDir.string();
    // Eleven bytes of a valid object, a NUL and a stray brace make 13. Without the explicit length
    // the string would end before the NUL and the row would test a good file.
    const std::string nulContent("{\"value\":1}\0{", 13);
    const ParamsFileCase cases[] = {
        {"a file",
         R"({"value":[1,"x"]})",
         {"--params-file", file},
         false,
         0,
         "{\"success\":true,\"data\":[1,\"x\"]}\n",
         ""},
        {"a file, = form",
         R"({"value":2})",
         {"--params-file=" + file},
         false,
         0,
         "{\"success\":true,\"data\":2}\n",
         ""},
        {"standard input",
         R"({"value":"in"})",
         {"--params-file", "-"},
         true,
         0,
         "{\"success\":true,\"data\":\"in\"}\n",
         ""},
        {"both", R"({"value":1})", {"--params-file", file, "{}"}, false, 2, "", "not both"},
        {"missing file", std::nullopt, {"--params-file", file}, false, 2, "", file.c_str()},
        {"a directory", std::nullopt, {"--params-file", dir}, false, 2, "", dir.c_str()},
        {"empty", "", {"--params-file", file}, false, 2, "", "not valid JSON"},
        {"empty standard input", "", {"--params-file", "-"}, true, 2, "", "standard input is not valid JSON"},
        {"not an object", "[1]", {"--params-file", file}, false, 2, "", "must be a JSON object"},
        // jsoncpp alone would stop at the NUL byte and take the object before it.
        {"a NUL byte", nulContent, {"--params-file", file}, false, 2, "", "holds a NUL byte"},
        {"no value", std::nullopt, {"--params-file"}, false, 2, "", "--params-file needs a value"},
        {"empty name", std::nullopt, {"--params-file="}, false, 2, "", "--params-file needs a file name"},
    };
    for (const ParamsFileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the file of the row before, without which "missing file" would find old content
        // and succeed.
        std::filesystem::remove(file);
        if (c.content) {
            WriteFile(file, *c.content);
        }
        std::vector<std::string> args = {"--module", m, "Test.Host", "1", "echo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto argv = Command(args);
        // The same file serves as standard input when the row asks for it. Otherwise /dev/null
        // gives end of file at once, so a program that read standard input by mistake would get
        // nothing.
        const ProgramResult r =
            RunProgram(argv, std::chrono::seconds(60), c.contentOnStandardInput ? file : "/dev/null");
        SCOPED_TRACE(orvanel::test::Describe(argv, r));
        EXPECT_EQ(r.status, c.status);
        if (*c.out != '\0') {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "");
            // The rows for a missing file and a directory look for the path itself, so that the
            // message names what could not be read.
            EXPECT_NE(r.err.find(c.err_part), std::string::npos);
        }
    }
}

struct LargeParamsCase {
    const char* what;
    // The size of the whole file, padded with spaces after the object.
    size_t size;
    bool fromStandardInput;
    int status;
};

// 16777216 bytes. It has to agree with the limit the program enforces and with the "16 MiB" in the
// message checked below.
constexpr size_t kParamsBound = 16 * 1024 * 1024;

// Each way of reading is tried at the bound, which must pass, and one byte past it, which must
// not.
constexpr LargeParamsCase kLarge[] = {
    // Past what one argument may hold (128 KiB).
    {"1 MiB", 1024 * 1024, false, 0},
    {"the bound", kParamsBound, false, 0},
    {"the bound on standard input", kParamsBound, true, 0},
    {"one byte past the bound", kParamsBound + 1, false, 2},
    {"one byte past the bound on standard input", kParamsBound + 1, true, 2},
};

TEST_F(WebapiCallTest, ParametersFileIsReadUpToItsBound) {
    const std::string file = (kDir / "params.json").string();
    // 204800 characters, so the object alone is already larger than the 128 KiB limit of one
    // argument, and the answer is large as well.
    const std::string text(200 * 1024, 'a');
    const std::string object = "{\"value\":\"" + text + "\"}";
    for (const LargeParamsCase& c : kLarge) {
        SCOPED_TRACE(c.what);
        std::string content = object;
        // The object is 204812 bytes, below the smallest size in the table, so resize only pads; a
        // smaller size would cut the JSON. Spaces after the object are valid JSON, which leaves
        // the size as the one thing that can cause a refusal.
        content.resize(c.size, ' ');
        WriteFile(file, content);
        const auto argv = Command({"--module", ORVANEL_TEST_MODULE, "Test.Host", "1", "echo", "--params-file",
                                   c.fromStandardInput ? "-" : file});
        const ProgramResult r = RunProgram(argv, std::chrono::seconds(60), c.fromStandardInput ? file : "/dev/null");
        SCOPED_TRACE(orvanel::test::Describe(argv, r).substr(0, 2000));
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            // The whole text has to come back, so a file read only in part cannot pass.
            EXPECT_EQ(r.out, "{\"success\":true,\"data\":\"" + text + "\"}\n");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("larger than 16 MiB"), std::string::npos) << r.err;
        }
    }
}

// Calls whose "enter" and "leave" lines pair up one after another ran one at
// a time; the first line out of turn is reported.
std::string FirstOverlap(const std::string& log) {
    std::istringstream lines(log);
    std::string enter;
    std::string leave;
    while (std::getline(lines, enter)) {
        // An odd number of lines: a call entered and did not log its end.
        if (!std::getline(lines, leave)) {
            return "no leave after '" + enter + "'";
        }
        // Six is the length of "enter ", and the first test guarantees it is there, so substr
        // cannot throw. "enter 12" must be followed by "leave 12"; an "enter 13" in between means
        // two calls ran at once.
        if (enter.rfind("enter ", 0) != 0 || leave != "leave " + enter.substr(6)) {
            return "'" + enter + "' then '" + leave + "'";
        }
    }
    // An empty log also ends here, so the caller has to count the lines as well.
    return "";
}

TEST_F(WebapiCallTest, CallsFromManyProcessesTakeTurns) {
    constexpr int kProcesses = 16;
    const std::string log = (kDir / "calls.log").string();
    const auto argv =
        Command({"--module", ORVANEL_TEST_MODULE, "Test.Host", "1", "serial", "{\"log\":\"" + log + "\"}"});
    // Sized before the threads start: each thread writes its own element through a reference,
    // which a growing vector would invalidate.
    std::vector<ProgramResult> results(kProcesses);
    {
        // The end of this block destroys the jthreads, which joins them, so the results are read
        // only after every call has finished.
        std::vector<std::jthread> callers;
        for (ProgramResult& result : results) {
            callers.emplace_back([&argv, &result] { result = RunProgram(argv); });
        }
    }
    for (const ProgramResult& r : results) {
        SCOPED_TRACE(orvanel::test::Describe(argv, r));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "{\"success\":true,\"data\":null}\n");
    }
    const std::string calls = ReadFile(log);
    // One "enter" and one "leave" line for each call, 32 in all; this catches calls that never
    // ran.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2 * kProcesses);
    EXPECT_EQ(FirstOverlap(calls), "") << calls;
}

// Holds the package's lock from this process, as another call would.
class HeldLock {
public:
    HeldLock() {
        // SetUp removed the package root, so the directory of the lock file has to be made first.
        std::filesystem::create_directories(kLockFile.parent_path());
        // O_CLOEXEC keeps the descriptor out of the programs started by the test; an inherited one
        // would share this lock and keep it alive after the close here.
        fd_ = open(kLockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        // LOCK_NB makes a lock held elsewhere a failure the test can report, not a hang.
        held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock() {
        if (fd_ >= 0) {
            // Closing the only descriptor of this open file also releases the flock.
            close(fd_);
        }
    }
    // A copy would close the same descriptor twice and let go of the lock early.
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    // A constructor cannot use the ASSERT macros, so each test must check this before it relies on
    // the lock.
    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

TEST_F(WebapiCallTest, ABusyPackageIsRefusedOnceTheWaitIsOver) {
    const std::string log = (kDir / "calls.log").string();
    const std::string params = "{\"log\":\"" + log + "\"}";
    // Stays in scope to the end of the test, so the lock is held for the whole run of the program.
    HeldLock lock;
    ASSERT_TRUE(lock.Held());
    const auto argv =
        Command({"--module", ORVANEL_TEST_MODULE, "--lock-wait", "1", "Test.Host", "1", "serial", params});
    // Far past the one second the call may wait.
    const ProgramResult r = RunProgram(argv, std::chrono::seconds(30));
    SCOPED_TRACE(orvanel::test::Describe(argv, r));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("busy"), std::string::npos);
    // The message has to name the lock file, so that a user can find out who holds it.
    EXPECT_NE(r.err.find(kLockFile.string()), std::string::npos);
    // The method never ran.
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(WebapiCallTest, AMethodItsModuleDeclaresReadOnlyRunsWithoutThePackagesLock) {
    HeldLock lock;
    ASSERT_TRUE(lock.Held());
    struct Case {
        const char* method;
        int status;
        const char* out;
    };
    // "read" is in the list beside the test module; "echo" is not, and waits
    // for the lock as every other call does.
    const Case cases[] = {
        {"read", 0, "{\"success\":true,\"data\":7}\n"},
        {"echo", 4, ""},
    };
    for (const Case& c : cases) {
        // With a wait of 0 "echo" is refused without delay. As the lock is held throughout, the
        // answer of "read" can only come from a call that did not need it.
        const auto argv = Command(
            {"--module", ORVANEL_TEST_MODULE, "--lock-wait", "0", "Test.Host", "1", c.method, R"({"value":7})"});
        const ProgramResult r = RunProgram(argv, std::chrono::seconds(30));
        SCOPED_TRACE(orvanel::test::Describe(argv, r));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(WebapiCallTest, ALockFileThatCannotBeMadeIsReported) {
    // Only the root is made, which leaves the name "var" free for the plain file.
    std::filesystem::create_directories(kPackageRoot);
    // var/run cannot be made below a plain file.
    WriteFile(kPackageRoot / "var", "");
    const std::string log = (kDir / "calls.log").string();
    const auto argv =
        Command({"--module", ORVANEL_TEST_MODULE, "Test.Host", "1", "serial", "{\"log\":\"" + log + "\"}"});
    const ProgramResult r = RunProgram(argv, std::chrono::seconds(30));
    SCOPED_TRACE(orvanel::test::Describe(argv, r));
    // The same status as for a busy package: in both cases the lock was not obtained and the
    // method must not run, which the absent log confirms.
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find((kPackageRoot / "var/run").string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
