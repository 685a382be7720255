// Slow clients against the server in process, on a real loopback socket: a
// request's header has a deadline however its bytes trickle in, and near the
// connection limit the oldest connections that have sent no whole header
// make room, so that a client that means it is answered.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "http_client.h"
#include "orvanel_auth/password_store.h"
#include "server.h"
#include "support/case_name.h"
#include "support/files.h"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = "/var/packages/webapi-server-guard-test";

class GuardTest : public ::testing::Test {
protected:
    // The server with config's limits; its idle timeout is far beyond every
    // bound of the tests, so that only the guard can close a connection.
    void Start(const std::function<void(host::ServerConfig&)>& tune) {
        fs::remove_all(kRoot);
        WriteFile(kRoot / "page/index.html", "<p>page</p>");
        host::ServerConfig config;
        config.listen = *host::ParseListenAddress("127.0.0.1:0");
        config.modules = {ORVANEL_SERVER_TEST_MODULE};
        config.packageRoot = (kRoot / "package").string();
        config.uploadDirectory = (kRoot / "uploads").string();
        config.pageDirectory = (kRoot / "page").string();
        config.passwordHash = host::HashPassword("unused password", 1000);
        config.ioThreads = 2;
        config.connectionTimeout = std::chrono::seconds(600);
        tune(config);
        server_ = std::make_unique<host::Server>(std::move(config));
        server_->Start();
    }
    void TearDown() override {
        server_.reset();
        fs::remove_all(kRoot);
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(server_->Port()); }
    std::string PageRequest() const { return "GET / HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n"; }
    // A connection that has sent the start of a header and no more.
    std::unique_ptr<HttpConnection> Unfinished(const std::string& from = "") {
        auto connection = std::make_unique<HttpConnection>(server_->Port(), false, from);
        EXPECT_TRUE(connection->Write("GET / HTTP/1.1\r\nHost: " + Host() + "\r\n"));
        return connection;
    }
    // ...after a whole request answered on it, so that the server has taken
    // it before the next one comes.
    std::unique_ptr<HttpConnection> TakenThenUnfinished(const std::string& from) {
        auto connection = std::make_unique<HttpConnection>(server_->Port(), false, from);
        EXPECT_TRUE(connection->Write(PageRequest()));
        EXPECT_EQ(connection->Read(std::chrono::seconds(10)).status, 200);
        EXPECT_TRUE(connection->Write("GET / HTTP/1.1\r\nHost: " + Host() + "\r\n"));
        return connection;
    }

    std::unique_ptr<host::Server> server_;
};

TEST_F(GuardTest, AHeaderThatTricklesInIsCutAtTheDeadline) {
    Start([](host::ServerConfig& config) { config.headerDeadline = std::chrono::seconds(1); });
    std::unique_ptr<HttpConnection> slow = Unfinished();
    // A byte every 100 ms restarts any idle timeout; the deadline holds.
    bool closed = false;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!closed && std::chrono::steady_clock::now() < bound) {
        slow->Write("X");
        closed = slow->PeerCloses(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(closed);
    HttpConnection other(server_->Port());
    ASSERT_TRUE(other.Write(PageRequest()));
    EXPECT_EQ(other.Read().status, 200);
}

// A kept-alive connection waits for its next request's header as a new one
// waits for its first: from the end of its last answer.
TEST_F(GuardTest, AKeptConnectionWaitsForItsNextRequestNoLongerThanTheDeadline) {
    Start([](host::ServerConfig& config) { config.headerDeadline = std::chrono::seconds(1); });
    HttpConnection kept(server_->Port());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(kept.Write(PageRequest()));
        EXPECT_EQ(kept.Read().status, 200);
    }
    EXPECT_TRUE(kept.PeerCloses(std::chrono::seconds(20)));
}

TEST_F(GuardTest, AtTheConnectionLimitTheOldestUnfinishedMakeRoom) {
    Start([](host::ServerConfig& config) {
        // Far away: only the limit closes a connection here.
        config.headerDeadline = std::chrono::seconds(600);
        config.connectionLimit = 48;
        config.connectionReserve = 4;
        config.perAddressConnectionLimit = 16;
    });
    // Three addresses fill every connection, each under its own cap.
    std::vector<std::unique_ptr<HttpConnection>> slow;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        for (int i = 0; i < 16; ++i) {
            slow.push_back(TakenThenUnfinished(from));
        }
    }
    HttpConnection client(server_->Port());
    ASSERT_TRUE(client.Write(PageRequest()));
    EXPECT_EQ(client.Read(std::chrono::seconds(10)).status, 200);
    // The first to come was the first to go.
    EXPECT_TRUE(slow.front()->PeerCloses(std::chrono::seconds(10)));
}

// A connection that has sent its request's header and waits for a body that
// does not come: no limit may close it to make room.
std::unique_ptr<HttpConnection> Busy(int port, const std::string& host, const std::string& from) {
    auto connection = std::make_unique<HttpConnection>(port, false, from);
    EXPECT_TRUE(connection->Write("GET / HTTP/1.1\r\nHost: " + host +
                                  "\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_TRUE(connection->ReadContinue(std::chrono::seconds(10)));
    return connection;
}

struct PastLimitCase {
    std::string name;
    std::function<void(host::ServerConfig&)> tune;
    // The connections that fill the limit: how many, and from where.
    int held;
    const char* heldFrom;
    bool busy;  // with their header in; otherwise after an answer, waiting
    // The one past the limit, and the reason it is answered.
    const char* from;
    const char* reason;
    // Another address that is still served.
    const char* otherFrom;
};

void PrintTo(const PastLimitCase& c, std::ostream* out) { *out << c.name; }

class PastLimitTest : public GuardTest, public ::testing::WithParamInterface<PastLimitCase> {};

const PastLimitCase kPastLimits[] = {
    {"one address past its 128 connections", [](host::ServerConfig&) {}, 128, "127.0.0.5", false, "127.0.0.5",
     "too many connections from this address: try again later", "127.0.0.6"},
    {"all connections taken by requests in progress",
     [](host::ServerConfig& config) {
         config.connectionLimit = 16;
         config.connectionReserve = 4;
     },
     16, "127.0.0.7", true, "127.0.0.8", "the server has too many connections: try again later", nullptr},
};

// Past a limit a client is told so, and when to come back: 503 with
// Retry-After, the reason in the body, the connection closed after it.
TEST_P(PastLimitTest, TheConnectionPastTheLimitIsAnswered503WithRetryAfter) {
    const PastLimitCase& c = GetParam();
    Start([&](host::ServerConfig& config) {
        config.headerDeadline = std::chrono::seconds(600);
        c.tune(config);
    });
    std::vector<std::unique_ptr<HttpConnection>> held;
    for (int i = 0; i < c.held; ++i) {
        held.push_back(c.busy ? Busy(server_->Port(), Host(), c.heldFrom) : TakenThenUnfinished(c.heldFrom));
    }
    HttpConnection refused(server_->Port(), false, c.from);
    ASSERT_TRUE(refused.Write(PageRequest()));
    const HttpResponse answer = refused.Read(std::chrono::seconds(10));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.Header("Retry-After"), "1");
    EXPECT_NE(answer.body.find(c.reason), std::string::npos) << answer.body;
    EXPECT_TRUE(refused.PeerCloses(std::chrono::seconds(10)));
    if (c.otherFrom != nullptr) {
        HttpConnection other(server_->Port(), false, c.otherFrom);
        ASSERT_TRUE(other.Write(PageRequest()));
        EXPECT_EQ(other.Read(std::chrono::seconds(10)).status, 200);
    }
    // Once a held connection goes, its place is taken again.
    held.pop_back();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < bound) {
        HttpConnection again(server_->Port(), false, c.from);
        ASSERT_TRUE(again.Write(PageRequest()));
        status = again.Read(std::chrono::seconds(10)).status;
        if (status != 200) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_EQ(status, 200);
}

INSTANTIATE_TEST_SUITE_P(Limits, PastLimitTest, ::testing::ValuesIn(kPastLimits), CaseName());

}  // namespace
}  // namespace orvanel::test
