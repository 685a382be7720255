// The download of the package's CA certificate, made by the certificate
// script when it is missing.
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "module/contract_support.h"
#include "support/case_name.h"

namespace orvanel::test::contract {
namespace {

namespace fs = std::filesystem;
using orvanel::test::CaseName;
using Calls = std::vector<std::string>;

// The exact header value, 29 characters long: 11 for "attachment;", a blank, 9 for "filename=" and
// 8 for the quoted name.
const std::string kDisposition = "attachment; filename=\"ca.crt\"";
// The call as the fake records it when the script is run with the keys directory as its one
// argument; the nulls are the argument places left free.
const std::string kExecScript = std::string("YLIBCExec(") + kCertScript + "," + kKeysDir + ",null,null,null)";

// The end of the record for every successful download, in order: the normal response is switched
// off, then the header is set, then the file is sent, and the handler is destroyed last. Tests put
// the calls they expect earlier in front of it and compare the whole list.
const Calls kSendCalls = {
    "SetEnableOutput(false)",
    "SetHeader(content-disposition," + kDisposition + ")",
    std::string("Output(") + kKeysCA + ")",
    "~APIDownload()",
};

class CADownloadTest : public ContractTest {
protected:
    // A certificate script that writes its arguments and the mode of the keys
    // directory into the certificate, or fails with the given status.
    static void InstallScript(int exitStatus) {
        // With status 0 the script leaves a certificate such as "1|<keys directory>|750", so the
        // body of the download shows how many arguments the script got, which one came first, and
        // what mode the directory had at that moment.
        fs::create_directories(kCertScriptDir);
        const std::string body = exitStatus == 0 ? "#!/bin/sh\nprintf '%s|%s|' \"$#\" \"$1\" > \"$1/ca.crt\"\n"
                                                   "stat -c %a \"$1\" >> \"$1/ca.crt\"\n"
                                                 : "#!/bin/sh\nexit " + std::to_string(exitStatus) + "\n";
        WriteFile(kCertScript, body);
        // Sets mode 0750; without the execute bit the script could not be started as a program.
        fs::permissions(kCertScript, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    struct Result {
        Answer answer;
        bool delivered = false;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };

    static Result Download(const Json::Value& params = Json::Value(Json::objectValue)) {
        // Has to exist before the handler runs, so that it is there to take what the handler
        // sends, and is read before it goes out of scope.
        YELT::DownloadSink sink;
        Result result;
        result.answer = RunHandler(kApiClientCA, "download", params);
        result.delivered = sink.Delivered();
        result.headers = sink.Headers();
        result.body = sink.Body();
        return result;
    }

    // A download that was sent replaces the usual answer: the response is neither a success nor an
    // error, and its output is off.
    static void ExpectSent(const Result& result, const std::string& body) {
        EXPECT_EQ(result.answer.state, YELT::APIResponse::State::kNone);
        EXPECT_FALSE(result.answer.output);
        ASSERT_TRUE(result.delivered);
        // Asserted and not just expected, because the lines below index the first header; a
        // failure leaves this helper, not the calling test.
        ASSERT_EQ(result.headers.size(), 1u);
        EXPECT_EQ(result.headers[0].first, "content-disposition");
        EXPECT_EQ(result.headers[0].second, kDisposition);
        // The line above compares with the shared constant, so the number pins the length of that
        // constant itself.
        EXPECT_EQ(result.headers[0].second.size(), 29u);
        EXPECT_EQ(result.body, body);
    }

    // A failed download reports no error to the caller: the response keeps its initial state with
    // output still on, and the reason goes to the log alone.
    static void ExpectUntouched(const Result& result) {
        EXPECT_EQ(result.answer.state, YELT::APIResponse::State::kNone);
        EXPECT_TRUE(result.answer.output);
        EXPECT_FALSE(result.delivered);
        EXPECT_EQ(fake::callsMatching({"SetEnableOutput", "SetHeader", "Output", "SetError", "SetSuccess"}), Calls{});
    }
};

// Whatever the request holds, the certificate is all that is sent.
struct RequestCase {
    const char* name;
    const char* params;
};

// The second case asks for another file name, yet ExpectSent still demands ca.crt in the header.
constexpr RequestCase kRequests[] = {
    {"no parameters", "{}"},
    {"a name and an empty key", R"({"name": "other.crt", "": 1})"},
};

class CADownloadRequestTest : public CADownloadTest, public ::testing::WithParamInterface<RequestCase> {};

// The installed script would overwrite the certificate with its own arguments, so a needless run
// would show in the body as well as in the recorded calls. The text is no complete certificate,
// which shows that the file is sent as it is, without being parsed.
TEST_P(CADownloadRequestTest, ExistingCertificateIsSentWithoutRunningTheScript) {
    fs::create_directories(kKeysDir);
    WriteFile(kKeysCA, "-----BEGIN CERTIFICATE-----\nours\n");
    InstallScript(0);

    const Result result = Download(Json(GetParam().params));

    ExpectSent(result, "-----BEGIN CERTIFICATE-----\nours\n");
    Calls expected = {"APIDownload()"};
    expected.insert(expected.end(), kSendCalls.begin(), kSendCalls.end());
    EXPECT_EQ(fake::calls(), expected);
    EXPECT_TRUE(LogTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(Requests, CADownloadRequestTest, ::testing::ValuesIn(kRequests), CaseName());

TEST_F(CADownloadTest, MissingCertificateIsMadeInTheExistingKeysDirectory) {
    fs::create_directories(kKeysDir);
    // Mode 0750 differs from the 0700 of a directory the handler makes itself, so the 750 in the
    // body proves that an existing directory keeps its mode.
    fs::permissions(kKeysDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    InstallScript(0);

    const Result result = Download();

    ExpectSent(result, std::string("1|") + kKeysDir + "|750\n");
    Calls expected = {"APIDownload()", kExecScript};
    expected.insert(expected.end(), kSendCalls.begin(), kSendCalls.end());
    EXPECT_EQ(fake::calls(), expected);
    EXPECT_TRUE(LogTexts().empty());
}

TEST_F(CADownloadTest, MissingKeysDirectoryIsMadeWithMode0700) {
    InstallScript(0);

    const Result result = Download();

    // The 700 was written by the script while it ran, so the directory already had its final mode
    // before the script started.
    ExpectSent(result, std::string("1|") + kKeysDir + "|700\n");
    // The mask drops the set-user-ID, set-group-ID and sticky bits, leaving the nine permission
    // bits to compare with 0700.
    EXPECT_EQ(fs::status(kKeysDir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(LogTexts().empty());
}

TEST_F(CADownloadTest, MissingParentLeavesTheResponseUntouched) {
    // With the parent gone, making the keys directory fails because the handler creates one level
    // and not the whole path. The expected calls hold no script run, so the handler gives up
    // before that step.
    fs::remove_all(kConfDir);
    InstallScript(0);

    const Result result = Download();

    ExpectUntouched(result);
    EXPECT_EQ(fake::calls(), (Calls{"APIDownload()", "~APIDownload()"}));
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{std::string("failed to mkdir ") + kKeysDir + " [No such file or directory]",
                                        "Fail to generate CA file"}));
}

// Here the script really runs and exits with 3. The handler then asks for the platform's error
// code, file and line, in that order, and writes them into the first log line; the second line is
// the general failure message.
TEST_F(CADownloadTest, FailingScriptIsLoggedWithThePlatformError) {
    InstallScript(3);

    const Result result = Download();

    ExpectUntouched(result);
    EXPECT_EQ(fake::calls(), (Calls{"APIDownload()", kExecScript, "YLIBCErrGet()", "YLIBCErrorGetFile()",
                                    "YLIBCErrorGetLine()", "~APIDownload()"}));
    // The file and line in the message belong to the platform library's source, so the pattern
    // accepts any of them and fixes just the code and the layout.
    const std::vector<std::string> log = LogTexts();
    ASSERT_EQ(log.size(), 2u);
    // A program that exits with a non-zero status.
    EXPECT_TRUE(std::regex_match(log[0], std::regex(R"(failed to generate ca\[0x1001 [^ :]+:[0-9]+\])"))) << log[0];
    EXPECT_EQ(log[1], "Fail to generate CA file");
    // The directory made for the script stays after the failure, so a later download finds it in
    // place.
    EXPECT_TRUE(fs::is_directory(kKeysDir));
}

// Code, file and line are fed to the fake as the platform's error; text is the log line they must
// produce.
struct ErrorFormatCase {
    const char* name;
    int code;
    const char* file;
    int line;
    const char* text;
};

// The code is padded with zeros to at least four digits and never cut: 0x1a becomes 001A, while
// 0x12345 keeps its five digits. The line is a signed decimal, so -1 stays -1, and an empty file
// name leaves nothing before the colon.
constexpr ErrorFormatCase kErrorFormats[] = {
    {"short code padded to four digits", 0x1a, "exec.cpp", 42, "failed to generate ca[0x001A exec.cpp:42]"},
    {"long code whole", 0x12345, "spawn.c", 7, "failed to generate ca[0x12345 spawn.c:7]"},
    {"nothing known", 0, "", 0, "failed to generate ca[0x0000 :0]"},
    {"negative line", 0xBEEF, "x", -1, "failed to generate ca[0xBEEF x:-1]"},
};

class CADownloadErrorFormatTest : public CADownloadTest, public ::testing::WithParamInterface<ErrorFormatCase> {};

TEST_P(CADownloadErrorFormatTest, ScriptErrorCodeIsWrittenInUpperCaseHexadecimal) {
    const ErrorFormatCase& c = GetParam();
    // No script is installed in this test; the failure and its details come from these scripted
    // values, which allows exact texts where a real run needs a pattern.
    fake::script().execResult = -1;
    fake::script().execError = fake::ScriptedError{c.code, c.file, c.line};

    const Result result = Download();

    ExpectUntouched(result);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{c.text, "Fail to generate CA file"}));
}

INSTANTIATE_TEST_SUITE_P(Errors, CADownloadErrorFormatTest, ::testing::ValuesIn(kErrorFormats), CaseName());

// Any result but 0 is a failure of the script.
TEST_F(CADownloadTest, PositiveScriptResultIsAFailure) {
    // A positive result guards against a check that takes only negative values for failure.
    fake::script().execResult = 1;
    fake::script().execError = fake::ScriptedError{1, "f", 1};
    const Result result = Download();
    ExpectUntouched(result);
    // Only the last line is compared, since the format of the line before it is covered by the
    // cases above.
    EXPECT_EQ(LogTexts().back(), "Fail to generate CA file");
}

}  // namespace
}  // namespace orvanel::test::contract
