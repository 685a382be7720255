// The server driven in process, its connections handed in as socket pairs
// (as a fuzzer drives it): one access-log line per request, without the
// query, a password, a cookie or a token, and with control bytes escaped.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <thread>

#include "access_log.h"
#include "common/unique_fd.h"
#include "orvanel_auth/password_store.h"
#include "server.h"
#include "support/files.h"
#include "support/syslog_capture.h"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = "/var/packages/webapi-server-log-test";
// Stands for the system log's socket: the machine's may be missing.
const fs::path kLogSocket = "/var/packages/webapi-server-log-test-socket/log";
constexpr const char* kSecret = "hunter2-very-secret";

// Cheap enough to hash in every test.
constexpr int kFewIterations = 1000;

// A server without a listening socket: its connections come only from Exchange. Each instance
// clears and refills the same kRoot, so two must not live at once.
class InProcessServer {
public:
    InProcessServer() {
        fs::remove_all(kRoot);
        WriteFile(kRoot / "page/index.html", "<p>page</p>");
        host::ServerConfig config;
        config.noListenSocket = true;
        config.modules = {ORVANEL_SERVER_TEST_MODULE};
        config.packageRoot = (kRoot / "package").string();
        config.uploadDirectory = (kRoot / "uploads").string();
        config.pageDirectory = (kRoot / "page").string();
        config.passwordHash = host::HashPassword(kSecret, kFewIterations);
        // The name its requests give as their Host: a socket pair has no
        // address.
        config.serverNames = {"x"};
        server_ = std::make_unique<host::Server>(std::move(config));
        server_->Start();
    }

    // Sends the bytes on a connection of a new socket pair and reads the
    // whole answer (the request asks the server to close).
    std::string Exchange(const std::string& request) {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // This end closes on return. The other is handed to the server and is not closed here.
        yelt::common::UniqueFd mine(pair[0]);
        sockaddr_storage peer{};
        peer.ss_family = AF_UNIX;
        // The peer is an unnamed Unix socket, whose address is the family alone, hence the short
        // length.
        EXPECT_TRUE(server_->AddConnection(pair[1], reinterpret_cast<sockaddr*>(&peer), sizeof(sa_family_t)));
        // Bounds each recv to 10 s. A server that stays silent ends the loop below with a partial
        // or empty answer, so the test fails on its checks instead of hanging.
        timeval bound{10, 0};
        setsockopt(mine.Get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        // With MSG_NOSIGNAL a connection the server has closed makes send fail, where SIGPIPE
        // would end the test program.
        EXPECT_EQ(send(mine.Get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string answer;
        char buffer[4096];
        // Reads until the server closes, which is why Get and Post ask for "Connection: close"; a
        // kept connection would run into the timeout.
        for (;;) {
            const ssize_t n = recv(mine.Get(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        return answer;
    }

    // Stops it, so that every request's line is written.
    void Stop() { server_->Stop(); }

private:
    std::unique_ptr<host::Server> server_;
};

// Whatever is in extra must be whole header lines, each with its own \r\n, since the blank line
// that ends the header follows directly.
std::string Get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n";
}

// The length is counted in bytes from the body, so "{}" gives Content-Length: 2. The rule for
// extra is the same as in Get.
std::string Post(const std::string& target, const std::string& body, const std::string& extra = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A datagram socket bound where the server looks for the system log, for as
// long as it lives.
class LogSocket {
public:
    LogSocket() : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        fs::create_directories(kLogSocket.parent_path());
        // A socket file left from an earlier run would make bind fail with the address in use.
        fs::remove(kLogSocket);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the zeroed struct supplies the
        // terminator.
        kLogSocket.string().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // Closing a Unix socket leaves its file behind, so the file is removed by hand.
    ~LogSocket() { fs::remove(kLogSocket); }
    LogSocket(const LogSocket&) = delete;
    LogSocket& operator=(const LogSocket&) = delete;

private:
    yelt::common::UniqueFd fd_;
};

// Counts occurrences of the tag, not lines: a line for the path "/a\x0aaccess: forged" would count
// as two. That does for requests whose path does not hold the tag.
std::size_t AccessLines(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("access:"); at != std::string::npos; at = text.find("access:", at + 1)) {
        ++count;
    }
    return count;
}

// The status is what must follow "HTTP/1.1 " in the answer. The line is the start of the expected
// log line, up to the space before the time taken, which differs from run to run.
struct LogCase {
    const char* name;
    std::string request;
    const char* status;
    const char* line;
};

TEST(AccessLogTest, EachRequestLeavesOneLineWithoutSecrets) {
    // The path is logged decoded, with odd bytes shown as \x and two hex digits. %0A becomes the
    // four characters \x0a, so the forged "access:" stays on its own request's line, and %C3%BC,
    // one letter in UTF-8, becomes two escapes. A refused path is shown as it was asked for, with
    // its ".." still in it.
    const LogCase kCases[] = {
        {"page", Get("/"), "200", "access: GET / 200 "},
        {"query_left_out", Get(std::string("/index.html?password=") + kSecret), "200", "access: GET /index.html 200 "},
        {"no_such_page", Get("/missing"), "404", "access: GET /missing 404 "},
        {"wrong_login", Post("/webapi/auth/login", std::string(R"({"password":")") + kSecret + "x\"}"), "401",
         "access: POST /webapi/auth/login 401 "},
        {"right_login", Post("/webapi/auth/login", std::string(R"({"password":")") + kSecret + "\"}"), "200",
         "access: POST /webapi/auth/login 200 "},
        {"cookie_and_token_not_logged",
         Post("/webapi/Test.Server/1/echo", "{}",
              std::string("Cookie: orvanel_session=") + kSecret + "\r\nX-CSRF-Token: " + kSecret + "\r\n"),
         "401", "access: POST /webapi/Test.Server/1/echo 401 "},
        {"control_bytes_escaped", Get("/a%0Aaccess:%20forged"), "404", "access: GET /a\\x0aaccess: forged 404 "},
        {"nul_refused_and_shown", Get("/a%00b/../index.html"), "400", "access: GET /a\\x00b/../index.html 400 "},
        {"bytes_past_ascii_escaped", Get("/gr%C3%BC%C3%9Fe%FF"), "404",
         "access: GET /gr\\xc3\\xbc\\xc3\\x9fe\\xff 404 "},
    };
    // Bound before any server starts and kept for all the cases, so each server finds a log to
    // connect to.
    const LogSocket log;
    host::UseSystemLogSocket(kLogSocket.string());
    for (const LogCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that the text holds the messages of one server and one
        // request.
        SyslogCapture capture;
        {
            InProcessServer server;
            const std::string answer = server.Exchange(c.request);
            EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << answer;
            // The text is read only after this, since a line may be written later than the client
            // has its answer.
            server.Stop();
        }
        std::vector<std::string> access;
        const std::string text = capture.Text();
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            if (line.find("access:") != std::string::npos) {
                access.push_back(line);
            }
            start = end + 1;
        }
        // Had the newline of the forged path got through, "access: forged 404" would stand on a
        // line of its own and make this 2.
        ASSERT_EQ(access.size(), 1u) << text;
        // rfind from position 0 can match only at the start, so this checks a prefix.
        EXPECT_EQ(access[0].rfind(c.line, 0), 0u) << access[0];
        EXPECT_NE(access[0].find(" ms"), std::string::npos) << access[0];
        // Searches all that was logged, not just the access line. The wrong password is the secret
        // with an "x" after it, so it would be found here too.
        EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    }
}

TEST(AccessLogTest, AStartLogsNoComplaintOfTheLibrarys) {
    const LogSocket log;
    host::UseSystemLogSocket(kLogSocket.string());
    SyslogCapture capture;
    // Starts before the server is built, and the server is stopped before either text is read, so
    // messages of both start and stop would show.
    testing::internal::CaptureStderr();
    {
        InProcessServer server;
        server.Stop();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(err, "");
}

TEST(AccessLogTest, AMissingSystemLogIsNotTriedForEachRequest) {
    // Makes sure that no socket is there when the server first wants to log.
    fs::remove(kLogSocket);
    host::UseSystemLogSocket(kLogSocket.string());
    // One server serves both halves, since the test is about how it gets from a missing log to one
    // that is back.
    InProcessServer server;
    {
        // Each line would cost a connect that fails, were it attempted.
        SyslogCapture capture;
        for (int i = 0; i < 20; ++i) {
            // The requests must be answered as usual although their lines go nowhere.
            EXPECT_EQ(server.Exchange(Get("/")).rfind("HTTP/1.1 200", 0), 0u);
        }
        EXPECT_EQ(AccessLines(capture.Text()), 0u) << capture.Text();
    }
    // Once the log is there again, it is found within about a second.
    const LogSocket log;
    SyslogCapture capture;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Lines come only from requests, so each round sends another one until a line arrives. The 10
    // s leave ample room above the second or so it should take.
    while (AccessLines(capture.Text()) == 0 && std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(server.Exchange(Get("/")).rfind("HTTP/1.1 200", 0), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(AccessLines(capture.Text()), 0u);
    server.Stop();
}

}  // namespace
}  // namespace orvanel::test
