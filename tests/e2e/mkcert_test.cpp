// The package's certificate script, run as the download method runs it.
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using orvanel::test::ProgramResult;
using orvanel::test::RunProgram;

const fs::path kRoot = "/var/packages/mkcert-test";

ProgramResult Tool(const std::vector<std::string>& argv) { return RunProgram(argv); }

ProgramResult MkCert(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORVANEL_MKCERT};
    argv.insert(argv.end(), args.begin(), args.end());
    return Tool(argv);
}

unsigned Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class MkcertTest : public testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(kRoot);
        fs::create_directories(kRoot);
    }
    void TearDown() override {
        UnmountAll();
        fs::remove_all(kRoot);
    }

    // A small file system of its own on dir: read-only, or too small for
    // the whole set of files.
    void Mount(const fs::path& dir, const std::string& options) {
        fs::create_directories(dir);
        const std::vector<std::string> argv{"/bin/mount", "-t", "tmpfs", "-o", options, "tmpfs", dir.string()};
        ProgramResult r = Tool(argv);
        ASSERT_EQ(r.status, 0) << orvanel::test::Describe(argv, r);
        mounted_.push_back(dir);
    }

    void UnmountAll() {
        for (const fs::path& dir : mounted_) {
            Tool({"/bin/umount", dir.string()});
        }
        mounted_.clear();
    }

private:
    std::vector<fs::path> mounted_;
};

TEST_F(MkcertTest, MakesACaAndAServerCertificateSignedByIt) {
    // A name that a shell would take apart: the script must keep it whole.
    const fs::path keys = kRoot / "keys $(touch injected); x";
    fs::create_directories(keys);

    ProgramResult r = MkCert({keys.string()});
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(Entries(keys), (std::vector<std::string>{"ca.crt", "ca.key", "server.crt", "server.key"}));
    EXPECT_EQ(Mode(keys / "ca.key"), 0600U);
    EXPECT_EQ(Mode(keys / "server.key"), 0600U);
    EXPECT_EQ(Mode(keys / "ca.crt"), 0644U);
    EXPECT_FALSE(fs::exists("injected"));
    EXPECT_FALSE(fs::exists(kRoot / "injected"));

    ProgramResult ca = Tool({"/usr/bin/openssl", "x509", "-noout", "-text", "-in", (keys / "ca.crt").string()});
    ASSERT_EQ(ca.status, 0) << ca.err;
    EXPECT_NE(ca.out.find("X509v3 Basic Constraints: critical\n                CA:TRUE"), std::string::npos) << ca.out;
    EXPECT_NE(ca.out.find("Certificate Sign, CRL Sign"), std::string::npos) << ca.out;
    EXPECT_NE(ca.out.find("NIST CURVE: P-256"), std::string::npos) << ca.out;

    ProgramResult server =
        Tool({"/usr/bin/openssl", "x509", "-noout", "-text", "-in", (keys / "server.crt").string()});
    ASSERT_EQ(server.status, 0) << server.err;
    EXPECT_NE(server.out.find("DNS:localhost"), std::string::npos) << server.out;
    EXPECT_NE(server.out.find("IP Address:127.0.0.1"), std::string::npos) << server.out;
    EXPECT_NE(server.out.find("CA:FALSE"), std::string::npos) << server.out;

    ProgramResult verify = Tool({"/usr/bin/openssl", "verify", "-CAfile", (keys / "ca.crt").string(),
                                (keys / "server.crt").string()});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, (keys / "server.crt").string() + ": OK\n");

    // The server key is the one the server certificate was made for.
    ProgramResult certKey = Tool({"/usr/bin/openssl", "x509", "-noout", "-pubkey", "-in", (keys / "server.crt").string()});
    ProgramResult ownKey = Tool({"/usr/bin/openssl", "pkey", "-pubout", "-in", (keys / "server.key").string()});
    EXPECT_EQ(certKey.status, 0);
    EXPECT_FALSE(certKey.out.empty());
    EXPECT_EQ(certKey.out, ownKey.out);
}

TEST_F(MkcertTest, RefusesBadArgumentsAndMakesNothing) {
    fs::create_directories(kRoot / "dir");
    {
        std::FILE* f = std::fopen((kRoot / "file").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const std::vector<std::vector<std::string>> cases = {
        {},
        {(kRoot / "dir").string(), (kRoot / "dir").string()},
        {(kRoot / "missing").string()},
        {(kRoot / "file").string()},
        {""},
    };
    for (const auto& args : cases) {
        ProgramResult r = MkCert(args);
        SCOPED_TRACE(orvanel::test::Describe({ORVANEL_MKCERT}, r));
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("mkcert.sh: "), std::string::npos);
        EXPECT_TRUE(Entries(kRoot / "dir").empty());
        EXPECT_FALSE(fs::exists(kRoot / "missing"));
    }
}

TEST_F(MkcertTest, FailureLeavesNoCaCertificateBehind) {
    struct Case {
        const char* name;
        const char* options;
    };
    // Read-only: the first step fails. Too small: the CA is made in the
    // temporary directory and a later step runs out of room.
    constexpr Case cases[] = {{"readonly", "ro,mode=0755"}, {"full", "size=12k,mode=0700"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path keys = kRoot / c.name;
        Mount(keys, c.options);
        ProgramResult r = MkCert({keys.string()});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("mkcert.sh: "), std::string::npos) << r.err;
        EXPECT_TRUE(Entries(keys).empty()) << "left behind in " << keys;
    }
}

}  // namespace
