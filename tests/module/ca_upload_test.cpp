// The upload of the client's CA certificate: the content check, the copy, the
// subject-hash link, with the real cp, openssl and ln, and scripted failures
// for the platform's own steps.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "module/contract_support.h"
#include "support/case_name.h"
#include "support/run_program.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvanel::test::contract {
namespace {

namespace fs = std::filesystem;
using orvanel::test::CaseName;
using orvanel::test::ProgramResult;
using orvanel::test::RunProgram;
using Calls = std::vector<std::string>;

// Uploads are put here and the certificate is installed under kClientKeysDir, a separate
// directory, so a test can leave a file to be read and still check that the certificate directory
// was not made.
constexpr char kUploadDir[] = "/var/packages/upload";
constexpr char kOpenssl[] = "/usr/bin/openssl";

// A test CA, a leaf it signed and a request, made once per program with the
// real openssl, outside the package root that every test empties.
struct Pki {
    // The directory is a member because leafPath names a file inside it, which openssl opens again
    // in ExpectInstalled long after the set-up has finished.
    orvanel::test::TempDir dir;
    std::string caPem;
    std::string caDer;
    std::string csrPem;
    std::string leafPath;
    std::string hash;
};

// Null until SetUpTestSuite has finished. The tests only read it, so the certificate and hash are
// the same for the whole program.
std::unique_ptr<Pki> gPki;

// The temporary file that the certificate is copied to before it is renamed
// into place.
const std::string kTemp = std::string(kClientKeysDir) + ".ca.crt.tmp";

// The names in the certificate directory.
std::set<std::string> KeyFiles() {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(kClientKeysDir)) {
        // Only the last part of the path is kept, so a result compares directly with names such as
        // "ca.crt". The set also removes the order in which the directory happens to be listed.
        names.insert(entry.path().filename().string());
    }
    return names;
}

class CAUploadTest : public ContractTest {
protected:
    // Made for the first test that needs it and kept for the whole program.
    static void SetUpTestSuite() {
        // GoogleTest treats each derived fixture below as a suite of its own and calls this
        // inherited function for it too. The check keeps the first set instead of making new keys
        // for each suite.
        if (gPki != nullptr) {
            return;
        }
        // Everything is collected in a local object and handed to gPki at the very end. An ASSERT
        // returns from this function early, and gPki then stays null, so SetUp stops the tests
        // instead of letting them run on a half-filled Pki.
        auto pki = std::make_unique<Pki>();
        const fs::path& d = pki->dir.Path();
        orvanel::test::MakeCa(d, "ca");
        orvanel::test::MakeServerCert(d, "srv", "ca", "IP:127.0.0.1,DNS:localhost");
        // The same CA in binary form, which the content check has to refuse because it is not
        // UTF-8 text.
        const std::vector<std::string> der{kOpenssl,   "x509", "-in",  d / "ca.crt",
                                           "-outform", "DER",  "-out", d / "ca.der"};
        const ProgramResult converted = RunProgram(der);
        ASSERT_EQ(converted.status, 0) << orvanel::test::Describe(der, converted);
        // The expected hash comes from the test helper and not from the handler's answer or log,
        // so a wrong link name cannot confirm itself.
        pki->hash = orvanel::test::SubjectHash(d / "ca.crt");
        pki->caPem = ReadFile(d / "ca.crt");
        pki->caDer = ReadFile(d / "ca.der");
        pki->csrPem = ReadFile(d / "srv.csr");
        pki->leafPath = d / "srv.crt";
        gPki = std::move(pki);
    }

    void SetUp() override {
        ContractTest::SetUp();
        // A fatal failure here keeps the test body from running, and the bodies read gPki without
        // a check of their own.
        ASSERT_NE(gPki, nullptr);
        // openssl prints a subject hash as eight hexadecimal digits. Another length would mean
        // that the helper returned something else, and the link names and call lists built from it
        // would be wrong.
        ASSERT_EQ(gPki->hash.size(), 8u) << gPki->hash;
        fs::create_directories(kUploadDir);
    }

    // The uploaded file, as the framework leaves it for the handler.
    static std::string Upload(const std::string& name, const std::string& content) {
        const std::string path = std::string(kUploadDir) + "/" + name;
        WriteFile(path, content);
        return path;
    }

    // The request carries the path, not the content. A Json string made from a std::string keeps
    // its full length, which PathThatWouldBeCutIsRefused needs to pass a NUL byte inside a path.
    static Json::Value Request(const std::string& path) {
        Json::Value request;
        request["upload_crt_tmp"] = path;
        return request;
    }

    // The name is appended directly, so kClientKeysDir has to end with a slash. OpenSSL looks a CA
    // up by its hash and a number counted from 0: the hash 0badc0de gives the link 0badc0de.0.
    static std::string LinkPath(const std::string& hash) { return std::string(kClientKeysDir) + hash + ".0"; }

    // The calls of an upload that gets as far as the link.
    static Calls SuccessCalls(const std::string& source, const std::string& firstLine, const std::string& hash) {
        // The order matters: the mark is stripped before the copy, and the hash is read from the
        // source after the copy. The rename into place and the removal of an old link leave no
        // entry here, so they are checked through the files. firstLine is given as the recorder
        // writes it, with a newline as a backslash and an n. The last GetParam, with an empty
        // name, fetches the data of the answer.
        return {
            "GetParam(upload_crt_tmp)",
            "YLIBCUnicodeIsUTF8(" + firstLine + ")",
            "YLIBCFileUTF8BomStrip(" + source + ")",
            std::string("YELTFSMkdirP(") + kClientKeysDir + ",0,0,-1,-1,0755)",
            "YLIBCExecl(/bin/cp,187,--," + source + "," + kTemp + ")",
            "YLIBCPopen(/usr/bin/openssl,r,x509,-noout,-hash,-in," + source + ")",
            "YLIBCStrTrimSpace(" + hash + "\\n,in-place)",
            "YLIBCPclose(stream#1)",
            std::string("YLIBCExecl(/bin/ln,187,-s,") + kClientCA + "," + LinkPath(hash) + ")",
            "GetParam()",
            "SetSuccess(null)",
        };
    }

    // Checks the result from the file to the link to a real verification. A fatal failure leaves
    // this helper only, and the calling test goes on with its next line.
    static void ExpectInstalled(const std::string& content) {
        EXPECT_EQ(ReadFile(kClientCA), content);
        // symlink_status does not follow a link, so a link left standing at this path shows up as
        // one, even if the file it points at has the right content.
        const fs::file_status status = fs::symlink_status(kClientCA);
        EXPECT_EQ(status.type(), fs::file_type::regular);
        EXPECT_EQ(status.permissions(), fs::perms(0644));
        const std::string link = LinkPath(gPki->hash);
        // Fatal, because read_symlink throws when the path is not a link.
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), fs::path(kClientCA));
        // OpenSSL finds the CA through the link.
        const ProgramResult verify = RunProgram({kOpenssl, "verify", "-CApath", kClientKeysDir, gPki->leafPath});
        // The leaf was signed by this CA, so openssl accepts it only if the hash, the link name
        // and the installed certificate fit together. On success it prints the path it was given,
        // followed by ": OK".
        EXPECT_EQ(verify.status, 0);
        EXPECT_EQ(verify.out, gPki->leafPath + ": OK\n");
    }
};

// The plain case: the directory does not have to exist beforehand, the list of calls is compared
// whole, and nothing may be logged.
TEST_F(CAUploadTest, InstallsTheCertificateAndItsHashLink) {
    const std::string source = Upload("ca.pem", gPki->caPem);

    const Answer answer = RunHandler(kApiClientCA, "upload", Request(source));

    EXPECT_EQ(answer.state, YELT::APIResponse::State::kSuccess);
    EXPECT_TRUE(answer.data.isNull());
    EXPECT_EQ(fake::calls(), SuccessCalls(source, "-----BEGIN CERTIFICATE-----\\n", gPki->hash));
    EXPECT_TRUE(LogTexts().empty());
    ExpectInstalled(gPki->caPem);
    // The upload is copied, not moved, so the source is still there with the same bytes.
    EXPECT_EQ(ReadFile(source), gPki->caPem);
}

// The link of the first upload already has the name that the second one needs. ln -s without a
// force option refuses an existing name, so success here shows that the old link was removed
// first.
TEST_F(CAUploadTest, SecondUploadOfTheSameCertificateReplacesTheLink) {
    const std::string source = Upload("ca.pem", gPki->caPem);
    ASSERT_EQ(RunHandler(kApiClientCA, "upload", Request(source)).state, YELT::APIResponse::State::kSuccess);
    // Forgets the calls of the first upload. SuccessCalls describes a single upload, and its
    // stream is numbered 1.
    fake::Reset();

    const Answer answer = RunHandler(kApiClientCA, "upload", Request(source));

    EXPECT_EQ(answer.state, YELT::APIResponse::State::kSuccess);
    EXPECT_EQ(fake::calls(), SuccessCalls(source, "-----BEGIN CERTIFICATE-----\\n", gPki->hash));
    ExpectInstalled(gPki->caPem);
    // Counts the entries: ca.crt and one link make 2. A second link or a temporary file left
    // behind would make it 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(kClientKeysDir), fs::directory_iterator()), 2);
}

TEST_F(CAUploadTest, SuccessDataIsTheParameterOfEmptyName) {
    Json::Value request = Request(Upload("ca.pem", gPki->caPem));
    // The empty string is a real member name in JSON. The handler asks for it after the link is
    // made and returns what it finds, while a request without it gives null data, as in the first
    // test.
    request[""] = Json(R"({"kept": [1, "two"]})");

    const Answer answer = RunHandler(kApiClientCA, "upload", request);

    EXPECT_EQ(answer.state, YELT::APIResponse::State::kSuccess);
    EXPECT_EQ(answer.data, Json(R"({"kept": [1, "two"]})"));
}

// The recorded first line still has the three bytes of the mark, so the content check accepts the
// text before the strip. The strip changes the uploaded file itself, and the copy made afterwards
// no longer has the mark.
TEST_F(CAUploadTest, ByteOrderMarkIsStrippedFromTheUploadBeforeTheCopy) {
    const std::string source = Upload("bom.pem", "\xEF\xBB\xBF" + gPki->caPem);

    const Answer answer = RunHandler(kApiClientCA, "upload", Request(source));

    EXPECT_EQ(answer.state, YELT::APIResponse::State::kSuccess);
    EXPECT_EQ(fake::calls(), SuccessCalls(source, "\\xef\\xbb\\xbf-----BEGIN CERTIFICATE-----\\n", gPki->hash));
    EXPECT_EQ(ReadFile(source), gPki->caPem);
    ExpectInstalled(gPki->caPem);
}

// "--" goes before the source, so a path that starts with '-' is a file to cp.
TEST_F(CAUploadTest, SourceThatLooksLikeAnOptionIsCopied) {
    Upload("-n", gPki->caPem);
    const fs::path before = fs::current_path();
    // An absolute path starts with a slash and could not look like an option. The request has to
    // name the file as plain "-n", which resolves only from inside the upload directory.
    fs::current_path(kUploadDir);
    const Answer answer = RunHandler(kApiClientCA, "upload", Request("-n"));
    // The old directory is restored before the expectations, since the working directory belongs
    // to the whole process and later tests share it.
    fs::current_path(before);

    EXPECT_EQ(answer.state, YELT::APIResponse::State::kSuccess) << ::testing::PrintToString(LogTexts());
    EXPECT_EQ(fake::calls(), SuccessCalls("-n", "-----BEGIN CERTIFICATE-----\\n", gPki->hash));
    ExpectInstalled(gPki->caPem);
}

// The content check refuses; nothing of the certificate directory is made.
struct ContentCase {
    const char* name;
    // A function and not a string, because the table is built before main, when gPki is still
    // null. The lambdas read gPki when the test runs.
    std::string (*content)();  // null: no file at the path
    std::vector<std::string> log;
};

// The cases go through the check in turn: open, read, encoding, then the word in the first line.
// Open and read failures add a log line of their own, the rest leave just the summary. The word
// has to be in capitals and on the first line, so a comment line above a good certificate is
// refused. In the last case the word is present, but C0 AF is not valid UTF-8, so the encoding
// alone decides.
const ContentCase kContentRefusals[] = {
    {"missing file", nullptr, {"Open CA file failed", "ProcessJsonReq: checkCAContent failed"}},
    {"empty file", [] { return std::string(); }, {"Read CA file failed", "ProcessJsonReq: checkCAContent failed"}},
    {"DER is not UTF-8", [] { return gPki->caDer; }, {"ProcessJsonReq: checkCAContent failed"}},
    {"lower-case word",
     [] { return std::string("-----begin certificate-----\nMIIB\n"); },
     {"ProcessJsonReq: checkCAContent failed"}},
    {"certificate on the second line",
     [] { return "# our CA\n" + gPki->caPem; },
     {"ProcessJsonReq: checkCAContent failed"}},
    {"invalid UTF-8 with the word",
     [] { return std::string("CERTIFICATE \xC0\xAF\n"); },
     {"ProcessJsonReq: checkCAContent failed"}},
};

class CAUploadContentTest : public CAUploadTest, public ::testing::WithParamInterface<ContentCase> {};

// Runs on a directory that does not exist yet, so that even an empty one left by a refusal would
// be noticed.
TEST_P(CAUploadContentTest, ContentRefusalsTouchNothing) {
    const ContentCase& c = GetParam();
    const std::string source = std::string(kUploadDir) + "/upload.crt";
    // Without a content function the path in the request names no file, which is the "missing
    // file" case.
    if (c.content != nullptr) {
        WriteFile(source, c.content());
    }

    const Answer answer = RunHandler(kApiClientCA, "upload", Request(source));

    EXPECT_EQ(answer.state, YELT::APIResponse::State::kError);
    EXPECT_EQ(answer.code, 5007);
    EXPECT_TRUE(answer.data.isNull());
    EXPECT_EQ(LogTexts(), c.log);
    // An empty list shows that the refusal came before the strip, the directory, the copy and the
    // hash. YLIBCUnicodeIsUTF8 is left out of the filter because some cases do reach it.
    EXPECT_EQ(fake::callsMatching({"YELTFSMkdirP", "YLIBCExecl", "YLIBCPopen", "YLIBCFileUTF8BomStrip"}), Calls{});
    EXPECT_EQ(fake::calls().back(), "SetError(5007,null)");
    EXPECT_FALSE(Exists(kClientKeysDir));
}

INSTANTIATE_TEST_SUITE_P(Refusals, CAUploadContentTest, ::testing::ValuesIn(kContentRefusals), CaseName());

TEST_F(CAUploadTest, PemBlockOfAnotherKindWithTheWordPassesTheCheck) {
    // The hash command cannot read a request: it prints nothing, the copy stays.
    const std::string source = Upload("req.pem", gPki->csrPem);

    const Answer answer = RunHandler(kApiClientCA, "upload", Request(source));

    // A request starts with "-----BEGIN CERTIFICATE REQUEST-----", so the word is found and the
    // copy is made. The failure comes at the hash, when the request already stands in ca.crt.
    EXPECT_EQ(answer.code, 5007);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Get md5 failed", "get md5 failed crt=" + source}));
    EXPECT_EQ(ReadFile(kClientCA), gPki->csrPem);
    // Just ca.crt: no link was made, and the temporary file was renamed away.
    EXPECT_EQ(std::distance(fs::directory_iterator(kClientKeysDir), fs::directory_iterator()), 1);
}

// A request without the parameter ends like a file that cannot be opened, with the same two log
// lines and no platform call between reading the parameter and the answer.
TEST_F(CAUploadTest, RequestWithoutAPathIsRefused) {
    const Answer answer = RunHandler(kApiClientCA, "upload", Json::Value(Json::objectValue));
    EXPECT_EQ(answer.code, 5007);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Open CA file failed", "ProcessJsonReq: checkCAContent failed"}));
    EXPECT_EQ(fake::calls(), (Calls{"GetParam(upload_crt_tmp)", "SetError(5007,null)"}));
}

// A path that the 256-byte buffer would cut, or that a NUL byte would cut,
// names another file than the one uploaded: refused before anything is read.
TEST_F(CAUploadTest, PathThatWouldBeCutIsRefused) {
    // A real certificate at the 255-byte prefix must not be the one installed.
    std::string longDir = std::string(kUploadDir) + "/" + std::string(200, 'd');
    fs::create_directories(longDir);
    // The upload directory has 20 bytes, so longDir has 20 + 1 + 200 = 221. With one slash and 255
    // - 221 - 1 = 33 letters the path is 255 bytes. It is split in two because a single file name
    // may not be longer than 255 bytes on the usual Linux file systems.
    const std::string prefix = longDir + "/" + std::string(255 - longDir.size() - 1, 'c');
    ASSERT_EQ(prefix.size(), 255u);
    WriteFile(prefix, gPki->caPem);

    const std::string nul = Upload("ca.pem", gPki->caPem);
    // Paths of 256 and 295 bytes, and one of 27 + 1 + 4 = 32 bytes with a NUL after "ca.pem". Cut
    // short, each would name a good certificate and succeed. The NUL is added as a string of
    // length one, since a literal passed as a C string would end there.
    const std::string paths[] = {prefix + "x", prefix + std::string(40, 'x'), nul + std::string(1, '\0') + "tail"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path.size());
        // The paths share one test, so the calls and log texts of the round before have to go
        // first.
        fake::Reset();

        const Answer answer = RunHandler(kApiClientCA, "upload", Request(path));

        EXPECT_EQ(answer.code, 5007);
        EXPECT_EQ(LogTexts(),
                  (std::vector<std::string>{"Open CA file failed", "ProcessJsonReq: checkCAContent failed"}));
        EXPECT_EQ(fake::calls(), (Calls{"GetParam(upload_crt_tmp)", "SetError(5007,null)"}));
        EXPECT_FALSE(Exists(kClientKeysDir));
    }
}

// The longest path that fits: 255 bytes and the closing NUL fill the 256-byte buffer. The path is
// built with the same lengths as in the test above, and here it must be accepted.
TEST_F(CAUploadTest, PathOf255BytesIsUsedWhole) {
    std::string longDir = std::string(kUploadDir) + "/" + std::string(200, 'd');
    fs::create_directories(longDir);
    const std::string path = longDir + "/" + std::string(255 - longDir.size() - 1, 'c');
    ASSERT_EQ(path.size(), 255u);
    WriteFile(path, gPki->caPem);

    const Answer answer = RunHandler(kApiClientCA, "upload", Request(path));

    EXPECT_EQ(answer.state, YELT::APIResponse::State::kSuccess);
    ExpectInstalled(gPki->caPem);
}

// Failing steps after the content check: the log, the answer and what was
// already done.
struct StepFailure {
    const char* name;
    void (*script)();
    // A function of the source path, because most of the texts contain it and the path is known
    // only when the test runs.
    std::vector<std::string> (*log)(const std::string& source);
    int code;
    // Whether ca.crt holds the new certificate afterwards. This is true from the hash step on,
    // because the copy has been renamed into place by then.
    bool copied;
    Calls (*lastCalls)(const std::string& source);  // the calls from the failing one to the answer
};

// The cases follow the handler's own order. Directory, copy and link failures answer 5001, the
// others 5007. A stream that was opened is closed even if its output is empty or cannot be
// trimmed; a null stream is not closed. The copy writes to the temporary path, but its log line
// names the final one.
const StepFailure kStepFailures[] = {
    {"BOM cannot be stripped", [] { fake::script().bomStripResult = 1; },
     [](const std::string&) {
         return std::vector<std::string>{"Failed to strip utf8 BOM", "ProcessJsonReq: checkCAContent failed"};
     },
     5007, false,
     [](const std::string& s) {
         return Calls{"YLIBCFileUTF8BomStrip(" + s + ")", "SetError(5007,null)"};
     }},
    {"directory cannot be made", [] { fake::script().mkdirPResult = -1; },
     [](const std::string&) {
         return std::vector<std::string>{std::string("CA YELTFSMkdirP command failed: '") + kClientKeysDir + "'"};
     },
     5001, false,
     [](const std::string&) {
         return Calls{std::string("YELTFSMkdirP(") + kClientKeysDir + ",0,0,-1,-1,0755)", "SetError(5001,null)"};
     }},
    {"copy fails",
     [] {
         fake::script().execlResults = {{"/bin/cp", -1}};
     },
     [](const std::string& s) {
         return std::vector<std::string>{"CA copy command failed: /bin/cp '" + s + "' '" + kClientCA + "'"};
     },
     5001, false,
     [](const std::string& s) {
         return Calls{"YLIBCExecl(/bin/cp,187,--," + s + "," + kTemp + ")", "SetError(5001,null)"};
     }},
    {"hash command cannot start", [] { fake::script().popenNull = true; },
     [](const std::string& s) {
         return std::vector<std::string>{"Command failed: /usr/bin/openssl x509 -noout -hash -in '" + s + "'",
                                         "get md5 failed crt=" + s};
     },
     5007, true,
     [](const std::string& s) {
         return Calls{"YLIBCPopen(/usr/bin/openssl,r,x509,-noout,-hash,-in," + s + ")", "SetError(5007,null)"};
     }},
    {"hash command prints nothing", [] { fake::script().popenOutput = ""; },
     [](const std::string& s) {
         return std::vector<std::string>{"Get md5 failed", "get md5 failed crt=" + s};
     },
     5007, true,
     [](const std::string& s) {
         return Calls{"YLIBCPopen(/usr/bin/openssl,r,x509,-noout,-hash,-in," + s + ")", "YLIBCPclose(stream#1)",
                      "SetError(5007,null)"};
     }},
    {"hash cannot be trimmed",
     [] {
         fake::script().trimResult = -1;
         fake::script().popenOutput = "0badc0de\n";
     },
     [](const std::string& s) {
         return std::vector<std::string>{"Fail to trim space", "get md5 failed crt=" + s};
     },
     5007, true,
     [](const std::string&) {
         return Calls{"YLIBCStrTrimSpace(0badc0de\\n,in-place)", "YLIBCPclose(stream#1)", "SetError(5007,null)"};
     }},
    {"link fails",
     [] {
         fake::script().execlResults = {{"/bin/ln", -1}};
     },
     [](const std::string&) {
         return std::vector<std::string>{std::string("CA link command failed: /bin/ln -s '") + kClientCA + "' '" +
                                         kClientKeysDir + gPki->hash + ".0'"};
     },
     5001, true,
     [](const std::string&) {
         return Calls{std::string("YLIBCExecl(/bin/ln,187,-s,") + kClientCA + "," + kClientKeysDir + gPki->hash + ".0)",
                      "SetError(5001,null)"};
     }},
};

class CAUploadStepFailureTest : public CAUploadTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(CAUploadStepFailureTest, EachFailingStepKeepsWhatWasDone) {
    const StepFailure& c = GetParam();
    // An old link of the same name, and an old certificate.
    fs::create_directories(kClientKeysDir);
    // Content that no upload has, so the check at the end can tell an untouched certificate from a
    // replaced one.
    WriteFile(kClientCA, "old\n");
    fs::create_symlink(kClientCA, LinkPath(gPki->hash));
    const std::string source = Upload("ca.pem", gPki->caPem);
    c.script();

    const Answer answer = RunHandler(kApiClientCA, "upload", Request(source));

    EXPECT_EQ(answer.state, YELT::APIResponse::State::kError);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_TRUE(answer.data.isNull());
    EXPECT_EQ(LogTexts(), c.log(source));
    const Calls expectedTail = c.lastCalls(source);
    const Calls calls = fake::calls();
    // Guards the iterator arithmetic below: stepping back further than the beginning of the vector
    // would be undefined.
    ASSERT_GE(calls.size(), expectedTail.size());
    // Only the end of the list is compared. It starts at the failing call or the one the case
    // names and runs to the answer, so a step that went on after the failure would show up.
    EXPECT_EQ(Calls(calls.end() - static_cast<long>(expectedTail.size()), calls.end()), expectedTail);
    EXPECT_EQ(ReadFile(kClientCA), c.copied ? gPki->caPem : "old\n");
    // Only the link step removes the old link before it fails; no temporary
    // file is left behind by any.
    const bool linkKept = std::string(c.name) != "link fails";
    // linkKept is decided by the case's name, so renaming "link fails" in the table means changing
    // the text compared above as well.
    EXPECT_EQ(Exists(LinkPath(gPki->hash)), linkKept);
    const std::set<std::string> kept =
        linkKept ? std::set<std::string>{"ca.crt", gPki->hash + ".0"} : std::set<std::string>{"ca.crt"};
    EXPECT_EQ(KeyFiles(), kept);
}

INSTANTIATE_TEST_SUITE_P(Steps, CAUploadStepFailureTest, ::testing::ValuesIn(kStepFailures), CaseName());

// A copy that the file system cannot take whole: the installed certificate
// stays byte for byte, still found through its link, and nothing of the new
// one is left.
struct DiskFailure {
    const char* name;
    const char* mountOptions;  // room for the installed certificate and its link
    std::string (*upload)();   // passes the content check
};

// The first upload is 28 + 65536 + 1 = 65565 bytes, far more than the disk holds, and its first
// line passes the content check. The second is a certificate request, which would fail at the hash
// with 5007 if it could be copied, so the 5001 expected below can only come from the copy.
const DiskFailure kDiskFailures[] = {
    // One data page is left: the copy is cut at 4 096 bytes.
    {"disk fills part-way", "size=8k,mode=0755",
     [] { return "-----BEGIN CERTIFICATE-----\n" + std::string(64 * 1024, 'A') + "\n"; }},
    // The directory, the certificate and the link take every inode.
    {"no free inode", "size=64k,nr_inodes=3,mode=0755", [] { return gPki->csrPem; }},
};

class CAUploadDiskFailureTest : public CAUploadTest, public ::testing::WithParamInterface<DiskFailure> {};

TEST_P(CAUploadDiskFailureTest, CopyThatFailsKeepsTheInstalledCertificate) {
    const DiskFailure& c = GetParam();
    // Mounted over the certificate directory before the first upload, and held by a local object
    // so that it stays for the whole test body.
    const orvanel::test::SmallTmpfs disk(kClientKeysDir, c.mountOptions);
    // Mounting needs privileges that a test run may not have, so the test is skipped instead of
    // failed.
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Error();
    }
    // Installs a good certificate on the small disk first. It has to succeed, or the expectations
    // below would have nothing to find kept.
    ASSERT_EQ(RunHandler(kApiClientCA, "upload", Request(Upload("ca.pem", gPki->caPem))).state,
              YELT::APIResponse::State::kSuccess);
    fake::Reset();
    const std::string source = Upload("new.pem", c.upload());

    const Answer answer = RunHandler(kApiClientCA, "upload", Request(source));

    EXPECT_EQ(answer.state, YELT::APIResponse::State::kError);
    EXPECT_EQ(answer.code, 5001);
    EXPECT_TRUE(answer.data.isNull());
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"CA copy command failed: /bin/cp '" + source + "' '" + kClientCA + "'"}));
    // Neither the hash nor the link step may follow a failed copy. The entry for ln includes the
    // program's path, so that the cp call, which is expected, does not count.
    EXPECT_EQ(fake::callsMatching({"YLIBCPopen", "YLIBCExecl(/bin/ln"}), Calls{});
    EXPECT_EQ(fake::calls().back(), "SetError(5001,null)");
    EXPECT_EQ(KeyFiles(), (std::set<std::string>{"ca.crt", gPki->hash + ".0"}));
    ExpectInstalled(gPki->caPem);
}

INSTANTIATE_TEST_SUITE_P(Disks, CAUploadDiskFailureTest, ::testing::ValuesIn(kDiskFailures), CaseName());

// Whatever stands at the installed certificate's path, or at the temporary
// path (left by a killed upload), is replaced; what a link there points at is
// never written.
struct PlantedLink {
    const char* name;
    bool atTemp;                // at the temporary path, else at the installed certificate's
    const char* target;         // null: a regular file with a part of a copy
    const char* targetContent;  // null: the target does not exist
};

// The first two cases put a link where the certificate goes, the third one where the temporary
// file goes, and the last leaves a cut-off regular file there. Writing through a link would change
// precious.conf or create absent.conf.
const PlantedLink kPlantedLinks[] = {
    {"link to a file", false, "/var/packages/upload/precious.conf", "keep me\n"},
    {"dangling link", false, "/var/packages/upload/absent.conf", nullptr},
    {"link to a file at the temporary path", true, "/var/packages/upload/precious.conf", "keep me\n"},
    {"part of a copy at the temporary path", true, nullptr, nullptr},
};

class CAUploadPlantedLinkTest : public CAUploadTest, public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(CAUploadPlantedLinkTest, WhatStandsInTheWayIsReplaced) {
    const PlantedLink& c = GetParam();
    // The cases share their target names. Emptying the directory makes sure that absent.conf is
    // really absent and precious.conf is written anew.
    fs::remove_all(kUploadDir);
    fs::create_directories(kUploadDir);
    fs::create_directories(kClientKeysDir);
    const std::string at = c.atTemp ? kTemp : std::string(kClientCA);
    if (c.target == nullptr) {
        WriteFile(at, "-----BEGIN CERT");
    } else {
        // A target without content is not created, so the link made below points at nothing.
        if (c.targetContent != nullptr) {
            WriteFile(c.target, c.targetContent);
        }
        fs::create_symlink(c.target, at);
    }
    const std::string source = Upload("ca.pem", gPki->caPem);

    const Answer answer = RunHandler(kApiClientCA, "upload", Request(source));

    EXPECT_EQ(answer.state, YELT::APIResponse::State::kSuccess) << ::testing::PrintToString(LogTexts());
    // The same list as for a clean directory: clearing the way adds no recorded call.
    EXPECT_EQ(fake::calls(), SuccessCalls(source, "-----BEGIN CERTIFICATE-----\\n", gPki->hash));
    if (c.target != nullptr && c.targetContent != nullptr) {
        EXPECT_EQ(ReadFile(c.target), c.targetContent);
    } else if (c.target != nullptr) {
        // symlink_status is used so that anything created at the target would be seen, even a link
        // that points nowhere.
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.target)));
    }
    ExpectInstalled(gPki->caPem);
    EXPECT_EQ(KeyFiles(), (std::set<std::string>{"ca.crt", gPki->hash + ".0"}));
}

INSTANTIATE_TEST_SUITE_P(Links, CAUploadPlantedLinkTest, ::testing::ValuesIn(kPlantedLinks), CaseName());

}  // namespace
}  // namespace orvanel::test::contract
