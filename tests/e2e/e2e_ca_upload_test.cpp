// Installing the client's CA certificate through the installed package, and
// OpenSSL finding it by its hash link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installed_package.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;

const fs::path kWork = "/var/packages/e2e-upload";
const fs::path kClientKeys = kConfDir / "client_keys";
constexpr const char* kOpenssl = "/usr/bin/openssl";

ProgramResult Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), kOpenssl);
    ProgramResult r = RunProgram(args);
    EXPECT_FALSE(r.timed_out);
    return r;
}

// A CA named `name` in kWork, and a server certificate signed by it.
void MakeCaWithLeaf(const std::string& name) {
    const std::string ca = (kWork / name).string();
    ASSERT_EQ(Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       ca + ".key", "-out", ca + ".crt", "-days", "30", "-subj", "/CN=" + name, "-addext",
                       "basicConstraints=critical,CA:TRUE"})
                  .status,
              0);
    ASSERT_EQ(Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       ca + "-leaf.key", "-out", ca + "-leaf.csr", "-subj", "/CN=127.0.0.1"})
                  .status,
              0);
    WriteFile(kWork / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ASSERT_EQ(Openssl({"x509", "-req", "-in", ca + "-leaf.csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
                       "-CAcreateserial", "-CAserial", ca + ".srl", "-out", ca + "-leaf.crt", "-days", "30",
                       "-extfile", (kWork / "ext.cnf").string()})
                  .status,
              0);
}

// What `openssl verify` says of the leaf with the installed certificate
// directory as its only trust.
ProgramResult VerifyWithClientKeys(const std::string& leaf) {
    return Openssl({"verify", "-no-CAfile", "-no-CAstore", "-CApath", kClientKeys.string() + "/",
                    (kWork / leaf).string()});
}

std::string SubjectHash(const fs::path& cert) {
    ProgramResult r = Openssl({"x509", "-noout", "-hash", "-in", cert.string()});
    EXPECT_EQ(r.status, 0);
    return r.out.substr(0, r.out.find('\n'));
}

Json::Value Upload(const fs::path& file) {
    Json::Value params;
    params["upload_crt_tmp"] = file.string();
    MethodResult r = CallMethod(kCaApi, "upload", params);
    EXPECT_FALSE(r.run.timed_out);
    return r.answer;
}

const Json::Value kSuccess = ParseJson(R"({"success":true,"data":null})");
const Json::Value kRefused = ParseJson(R"({"success":false,"error":{"code":5007,"data":null}})");

class CaUploadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InstallFreshPackage(ORVANEL_CMAKE, ORVANEL_BUILD_DIR), "");
        fs::remove_all(kWork);
        fs::create_directories(kWork);
        MakeCaWithLeaf("ca");
    }
    void TearDown() override {
        if (fs::exists(kJobsDir / (std::string(kClientJob) + ".job"))) {
            CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
        }
        fs::remove_all(kWork);
    }
};

TEST_F(CaUploadTest, InstalledCaIsFoundByItsHashLink) {
    MakeCaWithLeaf("other");
    const std::string hashLink = SubjectHash(kWork / "ca.crt") + ".0";

    EXPECT_EQ(Upload(kWork / "ca.crt"), kSuccess);

    EXPECT_EQ(ReadFile(kClientKeys / "ca.crt"), ReadFile(kWork / "ca.crt"));
    ASSERT_TRUE(fs::is_symlink(kClientKeys / hashLink));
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
    MethodResult set = CallMethod(kClientApi, "set",
                                  ParseJson(R"({"enable":true,"server":"127.0.0.1","port":6514,"ssl":true})"));
    EXPECT_EQ(set.answer, kSuccess) << Describe({"set"}, set.run);
}

TEST_F(CaUploadTest, ByteOrderMarkIsStrippedBeforeTheCopy) {
    const std::string pem = ReadFile(kWork / "ca.crt");
    WriteFile(kWork / "bom.crt", "\xEF\xBB\xBF" + pem);

    EXPECT_EQ(Upload(kWork / "bom.crt"), kSuccess);

    EXPECT_EQ(ReadFile(kClientKeys / "ca.crt"), pem);
    EXPECT_EQ(ReadFile(kWork / "bom.crt"), pem);
    EXPECT_EQ(VerifyWithClientKeys("ca-leaf.crt").status, 0);
}

TEST_F(CaUploadTest, FilesThatAreNoPemCertificateAreRefused) {
    ASSERT_EQ(Openssl({"x509", "-in", (kWork / "ca.crt").string(), "-outform", "DER", "-out",
                       (kWork / "ca.der").string()})
                  .status,
              0);
    WriteFile(kWork / "empty.crt", "");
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
        EXPECT_FALSE(fs::exists(kClientKeys));
    }
}

}  // namespace
