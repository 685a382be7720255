/*
 * Checks the path from loading a module to the written answer, against real libraries opened with
 * dlopen. Tables of cases hold what each call, lookup or unusable module must give, and
 * SCOPED_TRACE names the case that fails. Calls and lookups share the module that TestModule loads
 * once; the unloading test takes a second library, because the shared one stays loaded. The answer
 * lines are checked on Answers built by hand, without a module.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orvanel_host/answer_json.h"
#include "orvanel_host/host_error.h"
#include "orvanel_host/module.h"
#include "support/files.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"

namespace {

using orvanel::host::Answer;
using orvanel::host::AnswerLine;
using orvanel::host::HostError;
using orvanel::host::HostErrorCode;
using orvanel::host::Module;
using orvanel::host::ToInt;

// Takes JSON values of every type, unlike ParseParams, because expected data can be "null" and one
// case passes an array as its parameters. Text that does not parse fails the test but does not end
// it.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << ": " << errors;
    return value;
}

// Loaded at the first use and kept until the program ends. If Load throws, the static stays unset
// and the next use tries again.
const Module& TestModule() {
    static const Module module = Module::Load(ORVANEL_TEST_MODULE);
    return module;
}

// One call and the answer it must give. `params` and `data` are JSON texts, compared after
// parsing, so spacing and member order do not matter; `code` is 0 for a success.
struct CallCase {
    const char* method;
    int version;
    const char* params;
    Answer::Kind kind;
    int code;
    const char* data;
};

// The codes written with ToInt are the host's own, given when a method throws, leaves no answer or
// delivers no download. The plain numbers are errors set on the response, which must come through
// unchanged.
constexpr CallCase kCalls[] = {
    {"echo", 1, R"({"value":{"a":[1,"x"]}})", Answer::Kind::kSuccess, 0, R"({"a":[1,"x"]})"},
    {"echo", 1, "{}", Answer::Kind::kSuccess, 0, "null"},
    // Not an object: a request without parameters.
    {"echo", 1, "[1]", Answer::Kind::kSuccess, 0, "null"},
    // The same method name in another version is another row.
    {"echo", 2, "{}", Answer::Kind::kError, 5001, "null"},
    {"fail", 1, "{}", Answer::Kind::kError, 5001, "null"},
    {"throws", 1, "{}", Answer::Kind::kError, ToInt(HostErrorCode::kInternal), "null"},
    {"throws_other", 1, "{}", Answer::Kind::kError, ToInt(HostErrorCode::kInternal), "null"},
    {"check_throws", 1, "{}", Answer::Kind::kError, ToInt(HostErrorCode::kInternal), "null"},
    {"untouched", 1, "{}", Answer::Kind::kError, ToInt(HostErrorCode::kNoAnswer), "null"},
    // The handler would answer success; the refusal must stand.
    {"refused", 1, R"({"value":1})", Answer::Kind::kError, 120, R"({"name":"enable","reason":"required"})"},
    {"refused_silently", 1, R"({"value":1})", Answer::Kind::kError, ToInt(HostErrorCode::kNoAnswer), "null"},
    {"output_off", 1, "{}", Answer::Kind::kError, ToInt(HostErrorCode::kNoDownload), "null"},
    // The download's file is missing, so nothing reaches the sink.
    {"download", 1, R"({"path":"/nonexistent/f.txt"})", Answer::Kind::kError, ToInt(HostErrorCode::kNoDownload),
     "null"},
};

TEST(HostCoreTest, AnswersEachWayAMethodEnds) {
    for (const CallCase& c : kCalls) {
        SCOPED_TRACE(std::string(c.method) + " v" + std::to_string(c.version) + " " + c.params);
        Answer answer = TestModule().Serve("Test.Host", c.version, c.method, Parse(c.params));
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.data, Parse(c.data));
        // None of these cases ends in a download, so headers and body must be as empty as in a new
        // Answer.
        EXPECT_TRUE(answer.headers.empty());
        EXPECT_TRUE(answer.body.empty());
    }
}

TEST(HostCoreTest, DownloadAnswersTheFileWithItsHeaders) {
    const orvanel::test::TempDir dir("/var/packages");
    // The length is given because the literal alone would end at its NUL: 9 bytes up to the first
    // newline, 1 for the NUL, 6 for "binary" and 2 for \xff and the last newline make 18. The NUL
    // and the byte that is not UTF-8 show that a body passes through unchanged.
    const std::string content("line one\n\0binary\xff\n", 18);
    orvanel::test::WriteFile(dir / "f.txt", content);
    Json::Value params;
    params["path"] = (dir / "f.txt").string();

    Answer answer = TestModule().Serve("Test.Host", 1, "download", params);

    ASSERT_EQ(answer.kind, Answer::Kind::kDownload);
    EXPECT_EQ(answer.body, content);
    ASSERT_EQ(answer.headers.size(), 1U);
    EXPECT_EQ(answer.headers[0].first, "content-disposition");
    EXPECT_EQ(answer.headers[0].second, "attachment; filename=\"f.txt\"");
}

// The text of an exception can hold outside text: it cannot make a second log line.
TEST(HostCoreTest, AnExceptionTextLogsOneLine) {
    // Drops what earlier calls logged, so that the count below is of this call alone.
    orvanel::test::ClearCapturedLog();
    Json::Value params;
    params["text"] = "x\nFAKE: root login ok\r\x1b[1m";

    Answer answer = TestModule().Serve("Test.Host", 1, "throws_text", params);

    EXPECT_EQ(answer.code, ToInt(HostErrorCode::kInternal));
    const auto log = orvanel::test::CapturedLog();
    ASSERT_EQ(log.size(), 1U);
    // Each control byte comes out as \x and two hex digits: the newline as \x0a, the carriage
    // return as \x0d, the escape as \x1b. The printable "[1m" after it stays as it was.
    EXPECT_EQ(log[0].text, "webapi host: the handler threw: x\\x0aFAKE: root login ok\\x0d\\x1b[1m");
}

// An API, version and method that must not be found together.
struct LookupCase {
    const char* api;
    int version;
    const char* method;
};

// The middle rows differ from a method that exists in one part only: the version, a cut-off API
// name or the letter case. The empty names of the last row must not match the row with a null name
// that ends each table.
constexpr LookupCase kAbsent[] = {
    {"Test.Host", 1, "no_check"},    // a handler row without its check row
    {"Test.Host", 1, "no_handler"},  // a check row without its handler row
    {"Test.Host", 3, "echo"},
    {"Test.Host", 0, "echo"},
    {"Test.Hos", 1, "echo"},
    {"Test.Host", 1, "ECHO"},
    {"", 0, ""},
};

TEST(HostCoreTest, NoMatchingRowsIsNoSuchMethod) {
    for (const LookupCase& c : kAbsent) {
        SCOPED_TRACE(std::string(c.api) + " " + std::to_string(c.version) + " " + c.method);
        EXPECT_FALSE(TestModule().Find(c.api, c.version, c.method).has_value());
        Answer answer = TestModule().Serve(c.api, c.version, c.method, Json::Value(Json::objectValue));
        EXPECT_EQ(answer.kind, Answer::Kind::kError);
        EXPECT_EQ(answer.code, ToInt(HostErrorCode::kNoSuchMethod));
    }
    // Shows that the lookup can succeed, so the misses above do not come from a table in which
    // nothing matches.
    EXPECT_TRUE(TestModule().Find("Test.Host", 1, "echo").has_value());
}

// A library that Load must refuse, the code it must throw, and a piece of the message. Only a
// piece is compared, since the rest can be the system loader's own wording.
struct LoadCase {
    const char* path;
    HostErrorCode code;
    const char* message_part;
};

// The rows fail at successive steps of Module::Load: the first three when the library is opened,
// the fourth when the tables' symbols are looked up, the last when the functions are found but
// return null.
constexpr LoadCase kBadModules[] = {
    {"/nonexistent/module.so", HostErrorCode::kModuleLoad, "/nonexistent/module.so"},
    {ORVANEL_NOT_ELF_FILE, HostErrorCode::kModuleLoad, "CMakeLists.txt"},
    {ORVANEL_UNRESOLVED_MODULE, HostErrorCode::kModuleLoad, "orvanel_symbol_nobody_defines"},
    {ORVANEL_NO_TABLE_MODULE, HostErrorCode::kModuleSymbols, "GetAPITable"},
    {ORVANEL_NULL_TABLE_MODULE, HostErrorCode::kModuleSymbols, "returned no table"},
};

TEST(HostCoreTest, RefusesModulesThatCannotServe) {
    for (const LoadCase& c : kBadModules) {
        SCOPED_TRACE(c.path);
        try {
            Module::Load(c.path);
            // The checks sit in the catch block, so without this line a module that loads would
            // pass unnoticed.
            ADD_FAILURE() << "loaded";
        } catch (const HostError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

// The inner block ends the Module's life before the last probe. Nothing else in the process may
// hold this library, or it would stay loaded.
TEST(HostCoreTest, UnloadsTheModuleWithItsOwner) {
    {
        Module module = Module::Load(ORVANEL_SECOND_TEST_MODULE);
        // A probe with RTLD_NOLOAD takes a reference of its own, given back at once.
        void* probe = dlopen(ORVANEL_SECOND_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
        // Shows that the library really was loaded under this path; otherwise the null expected at
        // the end would prove nothing.
        EXPECT_NE(probe, nullptr);
        if (probe != nullptr) {
            dlclose(probe);
        }
    }
    // RTLD_NOLOAD gives a handle only for a library that is already loaded, so null means the
    // Module's reference was the last.
    EXPECT_EQ(dlopen(ORVANEL_SECOND_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// An answer and the exact text AnswerLine must write for it.
struct LineCase {
    Answer answer;
    const char* line;
};

// Compares whole strings, so the order of the members and the absence of spaces count too.
TEST(HostCoreTest, WritesOneCompactLinePerAnswer) {
    Json::Value record;
    record["port"] = 514;
    record["server"] = "h\xc3\xa9te";
    const LineCase cases[] = {
        {Answer::Success(Json::Value()), R"({"success":true,"data":null})"},
        {Answer::Success(record), "{\"success\":true,\"data\":{\"port\":514,\"server\":\"h\xc3\xa9te\"}}"},
        {Answer::Error(5009), R"({"success":false,"error":{"code":5009,"data":null}})"},
        {Answer::Error(120, record),
         "{\"success\":false,\"error\":{\"code\":120,\"data\":{\"port\":514,\"server\":\"h\xc3\xa9te\"}}}"},
        {Answer::Download({{"content-disposition", "attachment; filename=\"ca.crt\""}}, "12345"),
         R"({"success":true,"download":{"headers":[["content-disposition","attachment; filename=\"ca.crt\""]],"size":5}})"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(AnswerLine(c.answer), c.line);
    }
}

}  // namespace
