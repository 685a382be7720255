// The TLS library is loaded on the first TLS connection only, and a TLS
// connection without it fails before anything reaches the network. The
// tests run in this order in one process: the first needs a process that
// has not made a TLS connection yet.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "sender/syslog_sender.h"
#include "sender/tls_library.h"
#include "support/net_probe.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"

namespace yelt::sender {
namespace {

namespace test = orvanel::test;

// Whether the process has loaded the library of that file name.
bool Loaded(const char* file) {
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    ::dlclose(handle);
    return true;
}

bool OpenSslLoaded() { return Loaded("libssl.so.3") || Loaded("libcrypto.so.3"); }

Destination To(int port, Transport transport, bool tls = false, std::string caDir = "") {
    return Destination{"127.0.0.1", port, transport, tls, std::move(caDir)};
}

TEST(TlsLibrary, PlainSendsLoadNoOpenSsl) {
    ASSERT_FALSE(OpenSslLoaded()) << "the test program itself loads OpenSSL";
    test::SilentServer tcpServer;
    EXPECT_EQ(SendMessage(To(tcpServer.Port(), Transport::kTcp), Format::kIetf, TestMessage()), 0);
    // A refused datagram goes through the whole UDP path too.
    EXPECT_LT(SendMessage(To(test::FreePort(), Transport::kUdp), Format::kBsd, TestMessage()), 0);
    EXPECT_FALSE(OpenSslLoaded());
    EXPECT_FALSE(Loaded(kTlsLibraryFile));
}

TEST(TlsLibrary, WithoutItTlsFailsAtSetup) {
    struct Case {
        const char* name;
        const char* file;
        const char* cause;       // ours
        const char* loaderText;  // dlerror's
    };
    // libyeltsyslogsend.so lies beside the TLS library and has no entry
    // point of its own.
    constexpr Case kCases[] = {
        {"library missing", "libyeltsyslogtls-missing.so",
         "failed at setup: TLS library not loaded: ", "/libyeltsyslogtls-missing.so: cannot open shared object file"},
        {"entry point missing", "libyeltsyslogsend.so",
         "failed at setup: TLS library without its entry point: ", "undefined symbol: yelt_syslog_tls_new_session_v2"},
    };
    test::ClosedTcpPort closed;
    test::TempDir caDir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetTlsLibraryFileForTesting(c.file);
        test::ClearCapturedLog();
        Connection connection;
        // The port refuses connections: "setup" rather than "connect" shows
        // that nothing was tried on the network, in the clear or otherwise.
        EXPECT_LT(connection.Open(To(closed.Port(), Transport::kTcp, true, caDir.Path())), 0);
        EXPECT_FALSE(connection.IsOpen());
        EXPECT_EQ(connection.LastFailure().stage, Stage::kSetup);
        auto log = test::CapturedLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].priority & 7, LOG_ERR);
        EXPECT_NE(log[0].text.find("TLS to 127.0.0.1 port " + std::to_string(closed.Port()) + " " + c.cause),
                  std::string::npos)
            << log[0].text;
        EXPECT_NE(log[0].text.find(c.loaderText), std::string::npos) << log[0].text;
    }
    EXPECT_FALSE(OpenSslLoaded());
}

TEST(TlsLibrary, LoadsOnTheFirstTlsConnectionAfterAFailedLoad) {
    SetTlsLibraryFileForTesting(kTlsLibraryFile);
    test::ClosedTcpPort closed;
    test::TempDir caDir;
    test::ClearCapturedLog();
    EXPECT_LT(SendMessage(To(closed.Port(), Transport::kTcp, true, caDir.Path()), Format::kIetf, TestMessage()), 0);
    ASSERT_EQ(test::CapturedLog().size(), 1u);
    // Past the loading, the connection itself was refused.
    EXPECT_NE(test::CapturedLog()[0].text.find("failed at connect: refused"), std::string::npos)
        << test::CapturedLog()[0].text;
    EXPECT_TRUE(Loaded(kTlsLibraryFile));
    EXPECT_TRUE(OpenSslLoaded());
}

}  // namespace
}  // namespace yelt::sender
