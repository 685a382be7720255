// The package's certificate script, run as the download method runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "support/files.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using orvanel::test::ListDir;
using orvanel::test::ModeOf;
using orvanel::test::ProgramResult;
using orvanel::test::ReadFile;
using orvanel::test::RunProgram;
using orvanel::test::WriteFile;

const fs::path kRoot = "/var/packages/mkcert-test";

ProgramResult Tool(const std::vector<std::string>& argv) { return RunProgram(argv); }

ProgramResult MkCert(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORVANEL_MKCERT};
    argv.insert(argv.end(), args.begin(), args.end());
    return Tool(argv);
}

// What the real openssl says about one file: its public key, from a
// certificate or from a private key.
std::string CertPublicKey(const fs::path& cert) {
    ProgramResult r = Tool({"/usr/bin/openssl", "x509", "-noout", "-pubkey", "-in", cert.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string KeyPublicKey(const fs::path& key) {
    ProgramResult r = Tool({"/usr/bin/openssl", "pkey", "-pubout", "-in", key.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// A whole set: four files and nothing else, the CA key belongs to the CA
// certificate, the server key to the server certificate, and the server
// certificate verifies against the CA.
void ExpectWholeSet(const fs::path& keys) {
    EXPECT_EQ(ListDir(keys), (std::vector<std::string>{"ca.crt", "ca.key", "server.crt", "server.key"}));
    const std::string caKey = KeyPublicKey(keys / "ca.key");
    EXPECT_FALSE(caKey.empty());
    EXPECT_EQ(CertPublicKey(keys / "ca.crt"), caKey) << "ca.key does not belong to ca.crt";
    const std::string serverKey = KeyPublicKey(keys / "server.key");
    EXPECT_FALSE(serverKey.empty());
    EXPECT_EQ(CertPublicKey(keys / "server.crt"), serverKey) << "server.key does not belong to server.crt";
    ProgramResult verify =
        Tool({"/usr/bin/openssl", "verify", "-CAfile", (keys / "ca.crt").string(), (keys / "server.crt").string()});
    EXPECT_EQ(verify.status, 0) << "server.crt does not verify against ca.crt: " << verify.out << verify.err;
}

// Holds the same kind of lock that util-linux flock takes, on the keys
// directory itself, for as long as the holder lives.
class DirLock {
public:
    explicit DirLock(const fs::path& dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        locked_ = fd_.Valid() && flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0;
    }
    bool Locked() const { return locked_; }

private:
    yelt::common::UniqueFd fd_;
    bool locked_ = false;
};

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

    EXPECT_EQ(ListDir(keys), (std::vector<std::string>{"ca.crt", "ca.key", "server.crt", "server.key"}));
    EXPECT_EQ(ModeOf(keys / "ca.key"), 0600U);
    EXPECT_EQ(ModeOf(keys / "server.key"), 0600U);
    EXPECT_EQ(ModeOf(keys / "ca.crt"), 0644U);
    EXPECT_FALSE(fs::exists("injected"));
    EXPECT_FALSE(fs::exists(kRoot / "injected"));

    ProgramResult ca = Tool({"/usr/bin/openssl", "x509", "-noout", "-text", "-in", (keys / "ca.crt").string()});
    ASSERT_EQ(ca.status, 0) << ca.err;
    EXPECT_NE(ca.out.find("X509v3 Basic Constraints: critical\n                CA:TRUE"), std::string::npos) << ca.out;
    EXPECT_NE(ca.out.find("Certificate Sign, CRL Sign"), std::string::npos) << ca.out;
    EXPECT_NE(ca.out.find("NIST CURVE: P-256"), std::string::npos) << ca.out;

    ProgramResult server = Tool({"/usr/bin/openssl", "x509", "-noout", "-text", "-in", (keys / "server.crt").string()});
    ASSERT_EQ(server.status, 0) << server.err;
    EXPECT_NE(server.out.find("DNS:localhost"), std::string::npos) << server.out;
    EXPECT_NE(server.out.find("IP Address:127.0.0.1"), std::string::npos) << server.out;
    EXPECT_NE(server.out.find("CA:FALSE"), std::string::npos) << server.out;

    ProgramResult verify =
        Tool({"/usr/bin/openssl", "verify", "-CAfile", (keys / "ca.crt").string(), (keys / "server.crt").string()});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, (keys / "server.crt").string() + ": OK\n");

    // The server key is the one the server certificate was made for.
    ProgramResult certKey =
        Tool({"/usr/bin/openssl", "x509", "-noout", "-pubkey", "-in", (keys / "server.crt").string()});
    ProgramResult ownKey = Tool({"/usr/bin/openssl", "pkey", "-pubout", "-in", (keys / "server.key").string()});
    EXPECT_EQ(certKey.status, 0);
    EXPECT_FALSE(certKey.out.empty());
    EXPECT_EQ(certKey.out, ownKey.out);
}

// The sender presents the same certificate to a remote server that checks
// its clients: the server side and the client side of TLS must both take it.
TEST_F(MkcertTest, MadeCertificateServesAsServerAndAsClient) {
    const fs::path keys = kRoot / "keys";
    fs::create_directories(keys);
    ProgramResult r = MkCert({keys.string()});
    ASSERT_EQ(r.status, 0) << r.err;

    ProgramResult text =
        Tool({"/usr/bin/openssl", "x509", "-noout", "-ext", "extendedKeyUsage", "-in", (keys / "server.crt").string()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("TLS Web Server Authentication, TLS Web Client Authentication"), std::string::npos)
        << text.out;
    for (const char* purpose : {"sslserver", "sslclient"}) {
        SCOPED_TRACE(purpose);
        ProgramResult verify = Tool({"/usr/bin/openssl", "verify", "-purpose", purpose, "-CAfile",
                                     (keys / "ca.crt").string(), (keys / "server.crt").string()});
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    }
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
        {(kRoot / "dir").string(), "192.0.2.1", "extra"},
        {(kRoot / "missing").string()},
        {(kRoot / "file").string()},
        {""},
    };
    for (const auto& args : cases) {
        ProgramResult r = MkCert(args);
        SCOPED_TRACE(orvanel::test::Describe({ORVANEL_MKCERT}, r));
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("mkcert.sh: "), std::string::npos);
        EXPECT_TRUE(ListDir(kRoot / "dir").empty());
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
        EXPECT_TRUE(ListDir(keys).empty()) << "left behind in " << keys;
    }
}

TEST_F(MkcertTest, RunsAtOnceLeaveOneWholeSet) {
    struct Case {
        const char* name;
        // Files an interrupted run left behind before it got to ca.crt.
        std::vector<const char*> leftovers;
    };
    const Case cases[] = {
        {"empty", {}},
        {"interrupted", {"ca.key", "server.key", "server.crt"}},
    };
    constexpr int kRuns = 8;
    constexpr int kRounds = 10;
    for (const Case& c : cases) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            const fs::path keys = kRoot / c.name;
            fs::remove_all(keys);
            fs::create_directories(keys);
            for (const char* name : c.leftovers) {
                WriteFile(keys / name, "left over\n");
            }

            std::vector<ProgramResult> results(kRuns);
            {
                std::latch start(kRuns);
                std::vector<std::jthread> runs;
                for (ProgramResult& result : results) {
                    runs.emplace_back([&start, &result, &keys] {
                        start.arrive_and_wait();
                        result = MkCert({keys.string()});
                    });
                }
            }
            for (const ProgramResult& r : results) {
                EXPECT_EQ(r.status, 0) << orvanel::test::Describe({ORVANEL_MKCERT, keys.string()}, r);
            }
            ExpectWholeSet(keys);
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

TEST_F(MkcertTest, PresentCaCertificateLeavesEverythingAsItIs) {
    struct Case {
        const char* name;
        std::vector<const char*> present;
    };
    // Only ca.crt decides: whatever else is there or missing stays so.
    const Case cases[] = {
        {"whole set", {"ca.crt", "ca.key", "server.crt", "server.key"}},
        {"ca.crt alone", {"ca.crt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path keys = kRoot / "keys";
        fs::remove_all(keys);
        fs::create_directories(keys);
        std::vector<std::string> names;
        for (const char* name : c.present) {
            WriteFile(keys / name, std::string("kept ") + name + "\n");
            names.emplace_back(name);
        }
        std::sort(names.begin(), names.end());

        ProgramResult r = MkCert({keys.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ListDir(keys), names);
        for (const char* name : c.present) {
            EXPECT_EQ(ReadFile(keys / name), std::string("kept ") + name + "\n") << name;
        }
    }
}

// What a client that trusts the CA checks of a name: `-verify_ip` for an
// address, `-verify_hostname` for a DNS name.
int VerifyName(const fs::path& keys, const std::string& name) {
    const bool address =
        name.find_first_not_of("0123456789.") == std::string::npos || name.find(':') != std::string::npos;
    return Tool({"/usr/bin/openssl", "verify", address ? "-verify_ip" : "-verify_hostname", name, "-CAfile",
                 (keys / "ca.crt").string(), (keys / "server.crt").string()})
        .status;
}

TEST_F(MkcertTest, NamesGivenAreInTheServerCertificateAndANewOneRenewsItWithTheSameCa) {
    const fs::path keys = kRoot / "keys";
    fs::create_directories(keys);
    ASSERT_EQ(MkCert({keys.string(), "192.0.2.10 2001:db8::7 box.example"}).status, 0);
    ExpectWholeSet(keys);
    for (const char* name : {"192.0.2.10", "2001:db8::7", "box.example", "127.0.0.1", "localhost"}) {
        EXPECT_EQ(VerifyName(keys, name), 0) << name;
    }
    EXPECT_NE(VerifyName(keys, "198.51.100.7"), 0);
    const std::string ca = ReadFile(keys / "ca.crt");
    const std::string first = ReadFile(keys / "server.crt");

    struct Step {
        const char* names;
        bool renewed;
    };
    // Names that the certificate has change nothing; a new one renews the
    // pair for it and keeps the CA that clients trust; names that are no
    // plain address or DNS name never reach the configuration.
    const Step steps[] = {
        {"192.0.2.10 box.example", false},
        {"198.51.100.7", true},
        {"198.51.100.7 bad$(name) -x", false},
    };
    std::string before = first;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.names);
        ProgramResult r = MkCert({keys.string(), step.names});
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectWholeSet(keys);
        EXPECT_EQ(ReadFile(keys / "ca.crt"), ca);
        EXPECT_EQ(ReadFile(keys / "server.crt") != before, step.renewed);
        EXPECT_EQ(ModeOf(keys / "server.key"), 0600U);
        before = ReadFile(keys / "server.crt");
    }
    EXPECT_EQ(VerifyName(keys, "198.51.100.7"), 0);
}

TEST_F(MkcertTest, KeysTakeTheGroupOfTheirDirectoryAndItsReadBit) {
    const fs::path keys = kRoot / "keys";
    fs::create_directories(keys);
    ASSERT_EQ(chown(keys.c_str(), 0, 1), 0);  // group daemon
    fs::permissions(keys, fs::perms(0750));
    ASSERT_EQ(MkCert({keys.string()}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat((keys / "server.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 1U);
    EXPECT_EQ(ModeOf(keys / "server.key"), 0640U);
    EXPECT_EQ(ModeOf(keys / "ca.key"), 0600U);
}

TEST_F(MkcertTest, LeftoversOfKilledRunsAreRemoved) {
    struct Case {
        const char* name;
        bool caPresent;  // a later run made the set after the killed one
    };
    constexpr Case cases[] = {{"no ca.crt yet", false}, {"ca.crt made since", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path keys = kRoot / "keys";
        fs::remove_all(keys);
        fs::create_directories(keys);
        // What a run killed mid-way leaves: its temporary directory with keys in it.
        for (const char* dir : {".mkcert.abc123", ".mkcert.XYZ789"}) {
            fs::create_directories(keys / dir / "nested");
            WriteFile(keys / dir / "ca.key", "private\n");
            WriteFile(keys / dir / "nested" / "server.key", "private\n");
        }
        if (c.caPresent) {
            WriteFile(keys / "ca.crt", "kept\n");
        }

        ProgramResult r = MkCert({keys.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.caPresent) {
            EXPECT_EQ(ListDir(keys), std::vector<std::string>{"ca.crt"});
            EXPECT_EQ(ReadFile(keys / "ca.crt"), "kept\n");
        } else {
            ExpectWholeSet(keys);
        }
    }
}

TEST_F(MkcertTest, KeysDirectoryLockedPastTheWaitFailsAndMakesNothing) {
    // What an interrupted run left stays as it was, and no ca.crt appears.
    const fs::path keys = kRoot / "keys";
    fs::create_directories(keys);
    const std::vector<std::string> leftovers{"ca.key", "server.key"};
    for (const std::string& name : leftovers) {
        WriteFile(keys / name, "left over\n");
    }

    DirLock lock(keys);
    ASSERT_TRUE(lock.Locked());
    ProgramResult r = MkCert({keys.string()});
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("mkcert.sh: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;
    EXPECT_EQ(ListDir(keys), leftovers);
    for (const std::string& name : leftovers) {
        EXPECT_EQ(ReadFile(keys / name), "left over\n") << name;
    }
}

}  // namespace
