// How the server starts: the password made on a first start or set from a
// file, HTTPS with given or the package's own certificate, and the command
// lines, addresses, key pairs and package roots it refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include "server_test.h"
#include "support/net_probe.h"
#include "support/run_program.h"
#include "support/test_certs.h"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;

class StartTest : public ServerTest {
protected:
    void SetUp() override {
        fs::remove(kPasswordStore);
        fs::remove_all(kConfDir / "keys");
    }
    std::vector<std::string> Base() const {
        return {"--module", ORVANEL_SERVER_TEST_MODULE, "--page-dir", kPageDir.string()};
    }
    // A start with the password file and a server certificate of fresh
    // test certificates.
    std::vector<std::string> TlsArgs() const {
        const fs::path certs = kWork / "certs";
        fs::remove_all(certs);
        fs::create_directories(certs);
        const TestCerts made = MakeTestCerts(certs);
        std::vector<std::string> args = Base();
        args.insert(args.end(), {"--password-file", kPasswordFile.string(), "--tls-cert", made.srvCrt.string(),
                                 "--tls-key", made.srvKey.string()});
        return args;
    }
};

TEST_F(StartTest, AFirstStartMakesAPasswordAndShowsItOnce) {
    std::string password;
    {
        ServerProcess first(Base());
        std::optional<std::string> line = first.AwaitLine("webapi-server: password: ", std::chrono::seconds(10));
        ASSERT_TRUE(line);
        password = line->substr(line->rfind(' ') + 1);
        EXPECT_EQ(password.size(), 20u);
        EXPECT_EQ(first.Lines().front(),
                  "webapi-server: listening on http://127.0.0.1:" + std::to_string(first.Port()) + "/");
        EXPECT_NO_THROW(LogIn(first.Port(), password));
        EXPECT_EQ(first.Stop(), std::optional<int>(0));
    }
    // Only the hash is stored, for its owner alone.
    EXPECT_EQ(ModeOf(kPasswordStore), 0600);
    EXPECT_EQ(ReadFile(kPasswordStore).find(password), std::string::npos);
    ServerProcess second(Base());
    EXPECT_NO_THROW(LogIn(second.Port(), password));
    EXPECT_EQ(second.Stop(), std::optional<int>(0));
    for (const std::string& line : second.Lines()) {
        EXPECT_EQ(line.find("password"), std::string::npos) << line;
    }
}

TEST_F(StartTest, APasswordFileReplacesTheStoredPassword) {
    {
        ServerProcess first(Base());
        ASSERT_TRUE(first.AwaitLine("password: ", std::chrono::seconds(10)));
    }
    std::vector<std::string> args = Base();
    args.insert(args.end(), {"--password-file", kPasswordFile.string()});
    {
        ServerProcess second(args);
        EXPECT_NO_THROW(LogIn(second.Port(), kPassword));
    }
    // And it stays after a start without the file.
    ServerProcess third(Base());
    EXPECT_NO_THROW(LogIn(third.Port(), kPassword));
}

TEST_F(StartTest, GivenCertificateServesHttpsOnlyWithSecureCookies) {
    ServerProcess server(TlsArgs());
    EXPECT_TRUE(server.Tls());
    const HttpRequest login = LoginRequest(kPassword);
    HttpResponse response = Send(server.Port(), login, true);
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.Header("Set-Cookie").find("; Secure"), std::string::npos);
    const SignedIn session = LogIn(server.Port(), kPassword, true);
    EXPECT_EQ(CallJson(server.Port(), session, kTestApi, "echo", R"({"value":1})", true).body,
              R"({"success":true,"data":1})");
    // Plain HTTP is answered no page and no call, only where to go.
    EXPECT_EQ(Send(server.Port(), login).status, 400);
}

// What the real openssl offers, and whether the server takes it. OpenSSL
// itself offers TLS 1.0 and 1.1 only at security level 0, so that a refusal
// seen is the server's.
struct TlsOffer {
    const char* name;
    std::vector<std::string> flags;
    // The protocol agreed on; empty: the handshake must fail.
    const char* protocol;
};

const TlsOffer kTlsOffers[] = {
    {"tls_1_0", {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, ""},
    {"tls_1_1", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, ""},
    {"tls_1_2", {"-tls1_2"}, "TLSv1.2"},
    {"tls_1_3", {"-tls1_3"}, "TLSv1.3"},
    {"cbc_sha1_under_1_2", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0"}, ""},
    {"cbc_sha256_under_1_2", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256:@SECLEVEL=0"}, ""},
    {"gcm_under_1_2", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, "TLSv1.2"},
};

TEST_F(StartTest, PlainHttpToTheHttpsPortIsToldToUseHttps) {
    ServerProcess server(TlsArgs());
    ASSERT_TRUE(server.Tls());
    const std::string https = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
    struct Case {
        const char* name;
        HttpRequest request;
    };
    HttpRequest page;
    page.method = "GET";
    page.path = "/";
    page.withLength = false;
    const Case cases[] = {
        {"a page", page},
        {"a login", LoginRequest(kPassword)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse answer = Send(server.Port(), c.request, false);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, "This server speaks HTTPS only: use " + https + "\n");
        EXPECT_EQ(answer.Header("Connection"), "close");
    }
    // HTTPS on the same port is served as before.
    EXPECT_NO_THROW(LogIn(server.Port(), kPassword, true));
    EXPECT_EQ(server.Stop(), std::optional<int>(0));
}

TEST_F(StartTest, HttpsTakesTls12And13WithAeadSuitesOnly) {
    ServerProcess server(TlsArgs());
    for (const TlsOffer& offer : kTlsOffers) {
        SCOPED_TRACE(offer.name);
        std::vector<std::string> argv{"/usr/bin/openssl", "s_client", "-connect",
                                      "127.0.0.1:" + std::to_string(server.Port()), "-brief"};
        argv.insert(argv.end(), offer.flags.begin(), offer.flags.end());
        const ProgramResult run = RunProgram(argv, std::chrono::seconds(30));
        const std::string said = run.out + run.err;
        if (*offer.protocol == '\0') {
            EXPECT_EQ(said.find("CONNECTION ESTABLISHED"), std::string::npos) << Describe(argv, run);
        } else {
            EXPECT_NE(said.find(std::string("Protocol version: ") + offer.protocol), std::string::npos)
                << Describe(argv, run);
        }
    }
}

TEST_F(StartTest, AnAddressBeyondLoopbackGetsThePackagesOwnCertificate) {
    std::vector<std::string> args = Base();
    args.insert(args.end(), {"--listen", "0.0.0.0:0", "--password-file", kPasswordFile.string()});
    ServerProcess server(args);
    EXPECT_TRUE(server.Tls());
    EXPECT_TRUE(Exists(kConfDir / "keys/server.crt"));
    EXPECT_TRUE(Exists(kConfDir / "keys/server.key"));
    // The directory of the package's own keys is its owner's alone.
    EXPECT_EQ(ModeOf(kConfDir / "keys"), 0700u);
    EXPECT_NO_THROW(LogIn(server.Port(), kPassword, true));
}

TEST_F(StartTest, AnIpv6LoopbackAddressServesPlainHttp) {
    if (!HasIpv6Loopback()) {
        GTEST_SKIP() << "no IPv6 loopback address here";
    }
    std::vector<std::string> args = Base();
    args.insert(args.end(), {"--listen", "[::1]:0", "--password-file", kPasswordFile.string()});
    ServerProcess server(args);
    EXPECT_FALSE(server.Tls());
    EXPECT_EQ(server.Lines().front(),
              "webapi-server: listening on http://[::1]:" + std::to_string(server.Port()) + "/");
    EXPECT_TRUE(TcpPortListens(server.Port()));
}

struct RefusedStart {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
};

TEST_F(StartTest, CommandLinesThatCannotServeAreRefused) {
    WriteFile(kWork / "not-pem", "plain text");
    WriteFile(kWork / "short-password", "x\n", 0600);
    const RefusedStart kCases[] = {
        {"unknown_option", {"--port", "1"}, 2, "unknown argument --port"},
        {"listen_name", {"--listen", "localhost:80"}, 2, "--listen must be ADDR:PORT"},
        {"listen_without_port", {"--listen", "127.0.0.1"}, 2, "--listen must be ADDR:PORT"},
        {"cert_without_key", {"--tls-cert", "/x"}, 2, "--tls-cert and --tls-key go together"},
        {"idle_zero", {"--session-idle", "0"}, 2, "--session-idle must be"},
        {"module_missing", {"--module", "/nonexistent/m.so"}, 1, "/nonexistent/m.so"},
        {"page_dir_missing", {"--page-dir", "/nonexistent/page"}, 1, "/nonexistent/page"},
        {"cert_not_pem",
         {"--tls-cert", (kWork / "not-pem").string(), "--tls-key", (kWork / "not-pem").string()},
         1,
         "is no PEM file"},
        {"password_file_missing", {"--password-file", "/nonexistent/pw"}, 1, "/nonexistent/pw"},
        {"password_short",
         {"--password-file", (kWork / "short-password").string()},
         1,
         "is too short: a password needs at least 12 characters"},
    };
    for (const RefusedStart& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--module", ORVANEL_SERVER_TEST_MODULE, "--page-dir", kPageDir.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        FailedStart result = RunToFailure(args);
        EXPECT_EQ(result.status, std::optional<int>(c.status));
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // A refused start stores no password that was never shown.
    EXPECT_FALSE(Exists(kPasswordStore));
}

TEST_F(StartTest, PlainHttpBeyondLoopbackIsRefusedWhenNoCertificateCanBeMade) {
    const fs::path script = kPackageRoot / "service/scripts/cert/mkcert.sh";
    const std::string saved = ReadFile(script);
    WriteFile(script, "#!/bin/sh\nexit 1\n", 0755);
    std::vector<std::string> args = Base();
    args.insert(args.end(), {"--listen", "0.0.0.0:0"});
    FailedStart result = RunToFailure(args);
    WriteFile(script, saved, 0755);
    EXPECT_EQ(result.status, std::optional<int>(1));
    EXPECT_NE(result.err.find("plain HTTP is served on loopback only"), std::string::npos) << result.err;
}

// A certificate and key that cannot serve, each named with its fault before
// the HTTP library is tried.
struct BadPairCase {
    const char* name;
    const char* cert;  // files of the test's own directory
    const char* key;
    const char* message;
};

TEST_F(StartTest, ABadCertificateOrKeyIsRefusedWithItsFault) {
    const fs::path dir = kWork / "bad-pairs";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const TestCerts made = MakeTestCerts(dir);
    const ProgramResult encrypted = RunProgram({"/usr/bin/openssl", "pkey", "-in", made.srvKey.string(), "-aes256",
                                                "-passout", "pass:secret", "-out", (dir / "encrypted.key").string()});
    ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    WriteFile(dir / "server.crt", ReadFile(made.srvCrt), 0644);
    WriteFile(dir / "server.key", ReadFile(made.srvKey), 0600);
    WriteFile(dir / "other.key", ReadFile(made.otherCaSrvKey), 0600);
    WriteFile(dir / "cert-as-key.pem", ReadFile(made.srvCrt), 0600);
    WriteFile(dir / "garbage.key", "-----BEGIN PRIVATE KEY-----\nno base64 here!\n-----END PRIVATE KEY-----\n", 0600);
    WriteFile(dir / "open.key", ReadFile(made.srvKey), 0644);
    fs::permissions(dir / "encrypted.key", fs::perms::owner_read | fs::perms::owner_write);
    const BadPairCase kCases[] = {
        {"garbage key", "server.crt", "garbage.key", "garbage.key holds no private key that can be read"},
        {"another certificate's key", "server.crt", "other.key", "other.key is not the key of the certificate in "},
        {"encrypted key", "server.crt", "encrypted.key", "encrypted.key holds an encrypted key"},
        {"the key as the certificate", "server.key", "server.key", "server.key holds a private key, not a certificate"},
        {"the certificate as the key", "server.crt", "cert-as-key.pem",
         "cert-as-key.pem holds a certificate, not a private key"},
        {"a key that others may read", "server.crt", "open.key",
         "open.key may be read or changed by other users (mode 0644)"},
    };
    for (const BadPairCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = Base();
        args.insert(args.end(), {"--password-file", kPasswordFile.string(), "--tls-cert", (dir / c.cert).string(),
                                 "--tls-key", (dir / c.key).string()});
        const FailedStart result = RunToFailure(args, std::chrono::seconds(20));
        EXPECT_EQ(result.status, std::optional<int>(1));
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("cannot listen"), std::string::npos) << result.err;
    }
    // The good pair serves, so that the faults above are the pairs' own.
    std::vector<std::string> args = Base();
    args.insert(args.end(), {"--password-file", kPasswordFile.string(), "--tls-cert", (dir / "server.crt").string(),
                             "--tls-key", (dir / "server.key").string()});
    ServerProcess server(args);
    EXPECT_NO_THROW(LogIn(server.Port(), kPassword, true));
}

// Where the server cannot listen, said as such.
TEST_F(StartTest, AnAddressThatCannotBeListenedOnIsNamedWithItsFault) {
    BoundSocket taken = BindLoopback(SOCK_STREAM);
    ASSERT_EQ(::listen(taken.fd.Get(), 1), 0);
    const std::string port = std::to_string(taken.port);
    const struct {
        const char* name;
        std::string listen;
        std::string message;
    } kCases[] = {
        {"a port in use", "127.0.0.1:" + port, "cannot listen on 127.0.0.1:" + port + ": port " + port + " is in use"},
        // TEST-NET-1, which no machine of the tests' has.
        {"an address of another machine", "192.0.2.1:0",
         "cannot listen on 192.0.2.1:0: 192.0.2.1 is not an address of this machine"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = Base();
        args.insert(args.end(), {"--password-file", kPasswordFile.string(), "--listen", c.listen});
        const FailedStart result = RunToFailure(args, std::chrono::seconds(20));
        EXPECT_EQ(result.status, std::optional<int>(1));
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

// A password file that others could have read or changed is the user's to
// give: taken, with a word on standard error.
TEST_F(StartTest, APasswordFileOthersCouldReachIsTakenWithAWarning) {
    const fs::path link = kWork / "password-link";
    const fs::path open = kWork / "password-open";
    fs::remove(link);
    fs::create_symlink(kPasswordFile, link);
    WriteFile(open, std::string(kPassword) + "\n", 0644);
    const struct {
        const char* name;
        fs::path file;
        std::string warning;
    } kCases[] = {
        {"a symbolic link", link, "webapi-server: warning: --password-file " + link.string() + " is a symbolic link"},
        {"readable by others", open,
         "webapi-server: warning: --password-file " + open.string() + " may be read by other users (mode 0644)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = Base();
        args.insert(args.end(), {"--password-file", c.file.string()});
        ServerProcess server(args);
        EXPECT_NO_THROW(LogIn(server.Port(), kPassword));
        EXPECT_NE(server.Errors().find(c.warning), std::string::npos);
    }
    // The tests' own file, mode 0600, draws no warning.
    std::vector<std::string> args = Base();
    args.insert(args.end(), {"--password-file", kPasswordFile.string()});
    ServerProcess server(args);
    EXPECT_EQ(server.Errors(), "");
}

// A directory of the package root that is a symbolic link: the server starts
// nowhere, and what the link leads to is left as it was.
TEST_F(StartTest, ALinkedPackageDirectoryIsRefusedAndNotFollowed) {
    const fs::path elsewhere = kWork / "elsewhere";
    for (const char* relative : kRootDirs) {
        SCOPED_TRACE(relative);
        const fs::path path = kPackageRoot / relative;
        const fs::path aside = kWork / "aside";
        fs::remove_all(aside);
        fs::remove_all(elsewhere);
        WriteFile(elsewhere / "webapi-uploads/not-the-servers", "kept", 0600);
        const bool present = fs::exists(fs::symlink_status(path));
        fs::create_directories(path.parent_path());
        if (present) {
            fs::rename(path, aside);
        }
        fs::create_directory_symlink(elsewhere, path);
        std::vector<std::string> args = Base();
        args.insert(args.end(), {"--listen", "0.0.0.0:0", "--password-file", kPasswordFile.string()});
        const FailedStart result = RunToFailure(args, std::chrono::seconds(20));
        fs::remove(path);
        if (present) {
            fs::rename(aside, path);
        }
        EXPECT_EQ(result.status, std::optional<int>(1));
        EXPECT_NE(result.err.find(path.string() + " is a symbolic link"), std::string::npos) << result.err;
        EXPECT_EQ(ListDir(elsewhere), std::vector<std::string>{"webapi-uploads"});
        EXPECT_EQ(ListDir(elsewhere / "webapi-uploads"), std::vector<std::string>{"not-the-servers"});
    }
}

// An IPv4 address of this machine that is not loopback, or empty.
std::string OwnAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return "";
    }
    std::string found;
    for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        found = text;
    }
    freeifaddrs(list);
    return found;
}

// What a browser that trusts the package's CA checks: the chain, and that
// the certificate names the address it was reached at.
ProgramResult VerifyFor(const std::string& address) {
    const fs::path keys = kConfDir / "keys";
    return RunProgram({"/usr/bin/openssl", "verify", "-verify_ip", address, "-CAfile", (keys / "ca.crt").string(),
                       (keys / "server.crt").string()});
}

TEST_F(StartTest, ThePackagesCertificateNamesTheAddressListenedOn) {
    const std::string address = OwnAddress();
    if (address.empty()) {
        GTEST_SKIP() << "this machine has no IPv4 address beyond loopback";
    }
    struct Case {
        const char* name;
        std::string listen;
        // A set made before, by the download method, for the host's names
        // only: the server must renew its certificate, keeping the CA.
        bool madeBefore;
    };
    const Case cases[] = {
        {"the address itself, first start", address + ":0", false},
        {"the address itself, a set made before", address + ":0", true},
        {"every address, a set made before", "0.0.0.0:0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(kConfDir / "keys");
        std::string caBefore;
        if (c.madeBefore) {
            fs::create_directories(kConfDir / "keys");
            ProgramResult made = RunProgram(
                {"/var/packages/Orvanel/target/service/scripts/cert/mkcert.sh", (kConfDir / "keys").string()});
            ASSERT_EQ(made.status, 0) << made.err;
            ASSERT_NE(VerifyFor(address).status, 0) << "the set made for the host's names already names " << address;
            caBefore = ReadFile(kConfDir / "keys/ca.crt");
        }
        std::vector<std::string> args = Base();
        args.insert(args.end(), {"--listen", c.listen, "--password-file", kPasswordFile.string()});
        ServerProcess server(args);
        EXPECT_TRUE(server.Tls());
        ProgramResult verify = VerifyFor(address);
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
        if (c.madeBefore) {
            EXPECT_EQ(ReadFile(kConfDir / "keys/ca.crt"), caBefore) << "the CA that clients trust was replaced";
        }
        EXPECT_EQ(server.Stop(), std::optional<int>(0));
    }
}

TEST_F(StartTest, AHangUpLeavesTheServerServing) {
    std::vector<std::string> args = Base();
    args.insert(args.end(), {"--password-file", kPasswordFile.string()});
    ServerProcess server(args);
    ASSERT_EQ(kill(server.Process().Pid(), SIGHUP), 0);
    // A login is a whole round through the server's threads: one that
    // answers came after the signal was handled.
    EXPECT_NO_THROW(LogIn(server.Port(), kPassword));
    EXPECT_NO_THROW(LogIn(server.Port(), kPassword));
    EXPECT_EQ(server.Stop(), std::optional<int>(0));
}

ProgramResult SetPassword(const std::string& text) {
    const fs::path input = kWork / "typed";
    WriteFile(input, text);
    return RunProgram({kServerProgram.string(), "--set-password"}, std::chrono::seconds(60), input.string());
}

TEST_F(StartTest, SetPasswordTakesEffectInTheRunningServerAndKeepsItsSessions) {
    std::vector<std::string> args = Base();
    args.push_back("--no-first-password");
    ServerProcess server(args);
    for (const std::string& line : server.Lines()) {
        EXPECT_EQ(line.find("password: "), std::string::npos) << line;
    }
    // No password yet: every login is refused, with what to do.
    HttpResponse refused = Send(server.Port(), LoginRequest(kPassword));
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(refused.body.find("webapi-server --set-password"), std::string::npos) << refused.body;
    EXPECT_FALSE(Exists(kPasswordStore));

    const std::string first = "first password of twelve";
    ProgramResult set = SetPassword(first + "\n");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out.find(first), std::string::npos);
    EXPECT_EQ(ModeOf(kPasswordStore), 0600);
    const SignedIn session = LogIn(server.Port(), first);

    const std::string second = "second password of twelve";
    ASSERT_EQ(SetPassword(second).status, 0);
    EXPECT_EQ(Send(server.Port(), LoginRequest(first)).status, 401);
    EXPECT_NO_THROW(LogIn(server.Port(), second));
    // The session of the first password goes on until its own end.
    EXPECT_EQ(CallJson(server.Port(), session, kTestApi, "echo", "{}").status, 200);
    EXPECT_EQ(server.Stop(), std::optional<int>(0));
}

TEST_F(StartTest, SetPasswordRefusesWhatAPasswordFileWouldAndKeepsTheStoredOne) {
    ASSERT_EQ(SetPassword("kept password of twelve\n").status, 0);
    const std::string stored = ReadFile(kPasswordStore);
    struct Case {
        const char* name;
        std::string input;
        const char* said;
    };
    const Case cases[] = {
        {"too short", "short\n", "too short"},
        {"nothing", "", "no password"},
        {"an empty line", "\nlong enough but second\n", "no password"},
        {"a NUL byte", std::string("long enough\0 password\n", 23), "NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramResult r = SetPassword(c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(kPasswordStore), stored);
    }
}

TEST_F(StartTest, HelpNamesEveryOption) {
    ProgramResult result = RunProgram({kServerProgram.string(), "--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* option :
         {"--listen", "--module", "--password-file", "--tls-cert", "--tls-key", "--page-dir", "--session-idle",
          "--session-lifetime", "--set-password", "--no-first-password", "--version"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(result.out.find(option), std::string::npos);
    }
}

}  // namespace
}  // namespace orvanel::test
