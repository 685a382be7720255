// Installing the client's CA certificate through the installed package, and
// OpenSSL finding it by its hash link.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/installed_package_test.h"
#include "support/small_tmpfs.h"
#include "support/test_certs.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;

const fs::path kWork = "/var/packages/e2e-upload";
const fs::path kClientKeys = kConfDir / "client_keys";
constexpr const char* kOpenssl = "/usr/bin/openssl";

// Only a timeout is checked here. The exit status is left to the caller, because one test needs a
// verification to fail.
ProgramResult Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), kOpenssl);
    ProgramResult r = RunProgram(args);
    EXPECT_FALSE(r.timed_out);
    return r;
}

// A CA named `name` in kWork, and a server certificate signed by it.
void MakeCaWithLeaf(const std::string& name) {
    MakeCa(kWork, name);
    MakeServerCert(kWork, name + "-leaf", name, "IP:127.0.0.1,DNS:localhost");
}

// What `openssl verify` says of the leaf with the installed certificate
// directory as its only trust.
ProgramResult VerifyWithClientKeys(const std::string& leaf) {
    // OpenSSL searches a -CApath directory by subject hash, so this succeeds only if the hash link
    // is there and leads to the right CA; ca.crt alone would not be found. The two -no options
    // shut out the system's default trust, which could otherwise decide the result.
    return Openssl(
        {"verify", "-no-CAfile", "-no-CAstore", "-CApath", kClientKeys.string() + "/", (kWork / leaf).string()});
}

// Returns the answer whether the upload worked or not; callers compare it with one of the three
// constants below.
Json::Value Upload(const fs::path& file) {
    Json::Value params;
    params["upload_crt_tmp"] = file.string();
    MethodResult r = CallMethod(kCaApi, "upload", params);
    EXPECT_FALSE(r.run.timed_out);
    return r.answer;
}

const Json::Value kSuccess = ParseJson(R"({"success":true,"data":null})");
// Refused is the answer for a file that does not pass as a PEM certificate; not installed is the
// one for a file that passes but whose copy fails.
const Json::Value kRefused = ParseJson(R"({"success":false,"error":{"code":5007,"data":null}})");
const Json::Value kNotInstalled = ParseJson(R"({"success":false,"error":{"code":5001,"data":null}})");

std::set<std::string> ClientKeyFiles() {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(kClientKeys)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class CaUploadTest : public InstalledPackageTest {
protected:
    CaUploadTest() : InstalledPackageTest(kWork) {}
    void SetUp() override {
        InstalledPackageTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the certificates would be made on top of a failed installation.
        if (!HasFatalFailure()) {
            MakeCaWithLeaf("ca");
        }
    }
    void TearDown() override {
        // A test that enables the client through the set method leaves it enabled. It is switched
        // off here, ahead of the base class's own teardown.
        if (fs::exists(kJobsDir / (std::string(kClientJob) + ".job"))) {
            CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
        }
        InstalledPackageTest::TearDown();
    }
};

TEST_F(CaUploadTest, InstalledCaIsFoundByItsHashLink) {
    MakeCaWithLeaf("other");
    // OpenSSL looks for the subject hash followed by a counter that starts at 0, so a hash of
    // 1a2b3c4d gives 1a2b3c4d.0.
    const std::string hashLink = SubjectHash(kWork / "ca.crt") + ".0";

    EXPECT_EQ(Upload(kWork / "ca.crt"), kSuccess);

    EXPECT_EQ(ReadFile(kClientKeys / "ca.crt"), ReadFile(kWork / "ca.crt"));
    ASSERT_TRUE(fs::is_symlink(kClientKeys / hashLink));
    // Compares the link's stored text, which has to be the absolute path; a relative link to the
    // same file would fail.
    EXPECT_EQ(fs::read_symlink(kClientKeys / hashLink), kClientKeys / "ca.crt");
    ProgramResult verified = VerifyWithClientKeys("ca-leaf.crt");
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out, (kWork / "ca-leaf.crt").string() + ": OK\n");
    // Only the uploaded CA is trusted.
    EXPECT_NE(VerifyWithClientKeys("other-leaf.crt").status, 0);

    // The same certificate again: the link is made anew.
    EXPECT_EQ(Upload(kWork / "ca.crt"), kSuccess);
    EXPECT_TRUE(fs::is_symlink(kClientKeys / hashLink));
    EXPECT_EQ(VerifyWithClientKeys("ca-leaf.crt").status, 0);

    // The set method accepts the installed CA for TLS.
    WriteFile(kJobsDir / (std::string(kClientJob) + ".job"), "command=/bin/sleep\narg=600\n");
    // The job written above runs sleep in place of the real client, so this checks what the set
    // method accepts, not a TLS connection.
    MethodResult set =
        CallMethod(kClientApi, "set", ParseJson(R"({"enable":true,"server":"127.0.0.1","port":6514,"ssl":true})"));
    EXPECT_EQ(set.answer, kSuccess) << Describe({"set"}, set.run);
}

TEST_F(CaUploadTest, ByteOrderMarkIsStrippedBeforeTheCopy) {
    const std::string pem = ReadFile(kWork / "ca.crt");
    WriteFile(kWork / "bom.crt", "\xEF\xBB\xBF" + pem);

    EXPECT_EQ(Upload(kWork / "bom.crt"), kSuccess);

    EXPECT_EQ(ReadFile(kClientKeys / "ca.crt"), pem);
    // The mark is removed from the uploaded file itself, not just from the installed copy.
    EXPECT_EQ(ReadFile(kWork / "bom.crt"), pem);
    EXPECT_EQ(VerifyWithClientKeys("ca-leaf.crt").status, 0);
}

TEST_F(CaUploadTest, FilesThatAreNoPemCertificateAreRefused) {
    // Fatal, because without ca.der the DER case would be refused merely as a missing file and
    // prove nothing about the format.
    ASSERT_EQ(
        Openssl({"x509", "-in", (kWork / "ca.crt").string(), "-outform", "DER", "-out", (kWork / "ca.der").string()})
            .status,
        0);
    WriteFile(kWork / "empty.crt", "");
    // A valid certificate follows the comment, so only the first line can be the cause of the
    // refusal.
    WriteFile(kWork / "comment.crt", "# the company CA\n" + ReadFile(kWork / "ca.crt"));
    struct Case {
        const char* name;
        Json::Value params;
    };
    const Case cases[] = {
        {"DER", ParseJson(R"({"upload_crt_tmp":")" + (kWork / "ca.der").string() + "\"}")},
        {"empty", ParseJson(R"({"upload_crt_tmp":")" + (kWork / "empty.crt").string() + "\"}")},
        {"comment line first", ParseJson(R"({"upload_crt_tmp":")" + (kWork / "comment.crt").string() + "\"}")},
        {"no such file", ParseJson(R"({"upload_crt_tmp":")" + (kWork / "absent.crt").string() + "\"}")},
        {"no parameter", ParseJson("{}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodResult r = CallMethod(kCaApi, "upload", c.params);
        EXPECT_EQ(r.run.status, 1) << Describe({"upload"}, r.run);
        EXPECT_EQ(r.answer, kRefused);
        // No case may create the directory. It is not cleared between cases, so one that did would
        // make the later ones fail here too.
        EXPECT_FALSE(fs::exists(kClientKeys));
    }
}

// An upload that fills the disk part-way through its copy is refused, and the
// CA installed before goes on being found and trusted.
TEST_F(CaUploadTest, FullDiskKeepsTheInstalledCa) {
    // Room for one certificate and a little more.
    const SmallTmpfs disk(kClientKeys, "size=8k,mode=0755");
    // Mounting needs privileges that the test environment may lack, so this skips instead of
    // failing.
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Error();
    }
    const std::string hashLink = SubjectHash(kWork / "ca.crt") + ".0";
    ASSERT_EQ(Upload(kWork / "ca.crt"), kSuccess);
    const std::string installed = ReadFile(kClientKeys / "ca.crt");
    // The PEM first line gets the file past the format check, so the failure comes from the copy:
    // 65,536 bytes of filler cannot fit in 8 KiB. Without that line the answer would be kRefused.
    WriteFile(kWork / "large.crt", "-----BEGIN CERTIFICATE-----\n" + std::string(64 * 1024, 'A') + "\n");

    EXPECT_EQ(Upload(kWork / "large.crt"), kNotInstalled);

    EXPECT_EQ(ReadFile(kClientKeys / "ca.crt"), installed);
    // Comparing the whole set shows that no partial copy stays behind and that the hash link is
    // still there.
    EXPECT_EQ(ClientKeyFiles(), (std::set<std::string>{"ca.crt", hashLink}));
    EXPECT_EQ(VerifyWithClientKeys("ca-leaf.crt").status, 0);
}

// A symbolic link at the installed CA's path is replaced by the CA; the file
// that it pointed at stays as it was.
TEST_F(CaUploadTest, LinkAtTheInstalledCaIsReplacedNotWrittenThrough) {
    fs::create_directories(kClientKeys);
    WriteFile(kWork / "precious.conf", "keep me\n");
    fs::create_symlink(kWork / "precious.conf", kClientKeys / "ca.crt");

    EXPECT_EQ(Upload(kWork / "ca.crt"), kSuccess);

    EXPECT_EQ(ReadFile(kWork / "precious.conf"), "keep me\n");
    // symlink_status does not follow links; status would report a regular file even if the link
    // were still in place.
    EXPECT_EQ(fs::symlink_status(kClientKeys / "ca.crt").type(), fs::file_type::regular);
    EXPECT_EQ(ReadFile(kClientKeys / "ca.crt"), ReadFile(kWork / "ca.crt"));
    EXPECT_EQ(VerifyWithClientKeys("ca-leaf.crt").status, 0);
}

}  // namespace
