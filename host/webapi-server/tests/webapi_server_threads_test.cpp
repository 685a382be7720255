// The server under calls that take long and clients that misbehave: the
// page and the login never wait for a module call, and nothing one client
// sends stops the others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <thread>

#include "server_test.h"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;

// A writing call held in flight until the test releases it.
class HeldCall {
public:
    HeldCall(int port, const SignedIn& session, const std::string& name) : connection_(port) {
        started_ = kWork / (name + ".started");
        release_ = kWork / (name + ".release");
        fs::remove(started_);
        fs::remove(release_);
        Json::Value params(Json::objectValue);
        params["started"] = started_.string();
        params["release"] = release_.string();
        HttpRequest request;
        request.path = "/webapi/Test.Server/1/block";
        request.headers = {
            {"Content-Type", "application/json"}, {"Cookie", session.cookie}, {"X-CSRF-Token", session.csrfToken}};
        request.body = Json::writeString(Json::StreamWriterBuilder(), params);
        connection_.Write(RequestText(request, port));
    }
    // Whether the handler runs, waited for at most 20 s.
    bool AwaitStarted() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Exists(started_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Exists(started_);
    }
    bool Started() const { return Exists(started_); }
    HttpResponse Release() {
        WriteFile(release_, "go");
        return connection_.Read();
    }
    // The answer of a call that is never let go.
    HttpResponse Read() { return connection_.Read(); }

private:
    HttpConnection connection_;
    fs::path started_;
    fs::path release_;
};

HttpRequest PageRequest() {
    HttpRequest request;
    request.method = "GET";
    request.path = "/";
    return request;
}

class ThreadsTest : public ServerTest {};

TEST_F(ThreadsTest, PageLoginAndReadsAreAnsweredWhileWritingCallsRunAndWait) {
    StartServer();
    // One writing call runs and more wait behind it than the server has HTTP
    // threads: were a call to hold its HTTP thread, none would be left.
    std::vector<std::unique_ptr<HeldCall>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<HeldCall>(Port(), session_, "held" + std::to_string(i)));
    }
    const auto anyStarted = [&held] {
        return std::find_if(held.begin(), held.end(), [](const auto& call) { return call->Started(); });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (anyStarted() == held.end() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(anyStarted(), held.end());
    // Each of these would hang until the held calls end, were it queued
    // behind them; the client's bound would then fail the test.
    EXPECT_EQ(Send(Port(), PageRequest()).status, 200);
    EXPECT_NO_THROW(LogIn(Port(), kPassword));
    HttpResponse read = Call("read", "{}");
    EXPECT_EQ(read.body, R"({"success":true,"data":"read only"})");
    // They run in the order the server took them in, one at a time: each
    // round, the one that started is let go.
    while (!held.empty() && std::chrono::steady_clock::now() < deadline) {
        auto running = anyStarted();
        if (running == held.end()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        EXPECT_EQ((*running)->Release().body, R"({"success":true,"data":"released"})");
        held.erase(running);
    }
    EXPECT_TRUE(held.empty());
}

TEST_F(ThreadsTest, WritingCallsTakeTurns) {
    StartServer();
    HeldCall first(Port(), session_, "first");
    ASSERT_TRUE(first.AwaitStarted());
    HeldCall second(Port(), session_, "second");
    // The second is queued behind the first, and its handler runs only once
    // the first has answered; a login's slow hash gives it the time to show
    // if it did not wait.
    EXPECT_NO_THROW(LogIn(Port(), kPassword));
    EXPECT_FALSE(second.Started());
    const HttpResponse firstAnswer = first.Release();
    EXPECT_EQ(firstAnswer.status, 200);
    ASSERT_TRUE(second.AwaitStarted());
    EXPECT_EQ(second.Release().status, 200);
}

TEST_F(ThreadsTest, AWritingCallHoldsThePackagesLockAgainstOtherProcesses) {
    StartServer();
    // While the server's writing call runs, webapi-call finds the package's
    // lock taken and, told not to wait, gives up.
    HeldCall held(Port(), session_, "held");
    ASSERT_TRUE(held.AwaitStarted());
    MethodResult busy = [] {
        const std::vector<std::string> argv{kWebapiCall.string(),
                                            "--module",
                                            ORVANEL_SERVER_TEST_MODULE,
                                            "--lock-wait",
                                            "0",
                                            kTestApi,
                                            "1",
                                            "echo",
                                            "{}"};
        MethodResult result;
        result.run = RunProgram(argv);
        return result;
    }();
    EXPECT_EQ(busy.run.status, 4) << busy.run.err;
    EXPECT_EQ(held.Release().status, 200);
}

const fs::path kLockFile = kPackageRoot / "var/run/webapi.lock";

// The package's lock, held by this process as another caller would hold it;
// an invalid descriptor when it cannot be had at once.
yelt::common::UniqueFd HoldPackageLock() {
    fs::create_directories(kLockFile.parent_path());
    yelt::common::UniqueFd fd(::open(kLockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
    if (fd.Valid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        fd.Reset();
    }
    return fd;
}

TEST_F(ThreadsTest, AMethodItsModuleDeclaresReadOnlyIsAnsweredWhileThePackageIsLocked) {
    StartServer();
    // "read" is in the list beside the tests' module; were it locked, it
    // would wait up to 200 s, past the client's bound.
    const yelt::common::UniqueFd holder = HoldPackageLock();
    ASSERT_TRUE(holder.Valid());
    const HttpResponse read = Call("read", "{}");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, R"({"success":true,"data":"read only"})");
}

struct MalformedCase {
    const char* name;
    std::string (*bytes)();
};

const MalformedCase kMalformedCases[] = {
    {"garbage", [] { return std::string("\x16\x03\x01\x02\x00\x01\x00\xff garbage\r\n\r\n", 20); }},
    {"no_version", [] { return std::string("GET /\r\n\r\n"); }},
    {"huge_header", [] { return "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200000, 'a') + "\r\n\r\n"; }},
    {"many_headers",
     [] {
         std::string text = "GET / HTTP/1.1\r\nHost: x\r\n";
         for (int i = 0; i < 5000; ++i) {
             text += "X-" + std::to_string(i) + ": y\r\n";
         }
         return text + "\r\n";
     }},
    {"bad_length",
     [] { return std::string("POST /webapi/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n"); }},
    {"length_and_chunks",
     [] {
         return std::string(
             "POST /webapi/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
             "0\r\n\r\n");
     }},
    {"bad_chunk",
     [] {
         return std::string("POST /webapi/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
     }},
    {"endless_chunked_json",
     [] {
         std::string text =
             "POST /webapi/Test.Server/1/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Transfer-Encoding: chunked\r\n\r\n";
         for (int i = 0; i < 80; ++i) {
             text += "10000\r\n" + std::string(65536, ' ') + "\r\n";
         }
         return text;
     }},
    {"broken_multipart",
     [] {
         return std::string(
             "POST /webapi/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
             "Content-Length: 18\r\n\r\n--b\r\nContent-Dispo");
     }},
};

TEST_F(ThreadsTest, AMalformedRequestDoesNotStopOtherClients) {
    StartServer();
    for (const MalformedCase& c : kMalformedCases) {
        SCOPED_TRACE(c.name);
        HttpConnection bad(Port());
        bad.Write(c.bytes());
        const HttpResponse answer = bad.Read(std::chrono::seconds(5));
        // Refused or cut off, but never served as a request.
        EXPECT_NE(answer.status, 200);
        EXPECT_EQ(Send(Port(), PageRequest()).status, 200);
        EXPECT_EQ(Call("echo", R"({"value":1})").status, 200);
    }
    EXPECT_TRUE(server_->Process().Running());
}

TEST_F(ThreadsTest, SlowClientsDoNotHoldUpOthers) {
    StartServer();
    // Clients that send half a request and then nothing, and one that sends
    // a body a byte at a time.
    std::vector<std::unique_ptr<HttpConnection>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<HttpConnection>(Port()));
        slow.back()->Write("GET / HTTP/1.1\r\nHost: x\r\n");
    }
    HttpConnection trickle(Port());
    trickle.Write("POST /webapi/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{");
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Send(Port(), PageRequest()).status, 200);
        EXPECT_EQ(Call("echo", R"({"value":1})").status, 200);
        trickle.Write(" ");
    }
}

TEST_F(ThreadsTest, SigtermLetsTheCallInFlightFinishAndAnswer) {
    StartServer();
    HeldCall held(Port(), session_, "held");
    ASSERT_TRUE(held.AwaitStarted());
    ASSERT_EQ(::kill(server_->Process().Pid(), SIGTERM), 0);
    EXPECT_EQ(held.Release().body, R"({"success":true,"data":"released"})");
    EXPECT_EQ(server_->Stop(), std::optional<int>(0));
    EXPECT_EQ(ListDir(kUploadDir), std::vector<std::string>{});
}

// The sockets the process holds open.
int SocketCount(pid_t pid) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        count += fs::read_symlink(entry.path(), ec).string().rfind("socket:", 0) == 0 ? 1 : 0;
    }
    return count;
}

// Whether the process came to hold more sockets than `before`, waited for at
// most 20 s: it accepted a connection, and a stop from then on answers it.
bool AwaitAccepted(pid_t pid, int before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (SocketCount(pid) <= before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return SocketCount(pid) > before;
}

TEST_F(ThreadsTest, SigtermAnswersTheQueuedCallsWithoutRunningThem) {
    StartServer();
    HeldCall running(Port(), session_, "running");
    ASSERT_TRUE(running.AwaitStarted());
    const int sockets = SocketCount(server_->Process().Pid());
    HeldCall queued(Port(), session_, "queued");
    ASSERT_TRUE(AwaitAccepted(server_->Process().Pid(), sockets));
    ASSERT_EQ(::kill(server_->Process().Pid(), SIGTERM), 0);
    // Answered while the call in flight still runs: the stop does not wait
    // for its turn.
    const HttpResponse dropped = queued.Read();
    EXPECT_EQ(dropped.status, 503);
    EXPECT_NE(dropped.body.find("the server is busy or stopping"), std::string::npos) << dropped.body;
    EXPECT_EQ(running.Release().body, R"({"success":true,"data":"released"})");
    EXPECT_EQ(server_->Stop(), std::optional<int>(0));
    EXPECT_FALSE(queued.Started());
}

// Whether the process has the file open, waited for at most 20 s.
bool AwaitOpenFile(pid_t pid, const fs::path& file) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fds, ec)) {
            if (fs::read_symlink(entry.path(), ec) == file) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(ThreadsTest, SigtermEndsTheWaitOfACallForThePackagesLock) {
    StartServer();
    // Another process holds the lock, as a webapi-call of a slow method
    // does; the server's call waits for it up to 200 s.
    const yelt::common::UniqueFd holder = HoldPackageLock();
    ASSERT_TRUE(holder.Valid());
    HttpConnection call(Port());
    call.Write(RequestText(SignedRequest("/webapi/Test.Server/1/echo", "application/json", R"({"value":1})"), Port()));
    // The server opens the lock file only to wait for it.
    ASSERT_TRUE(AwaitOpenFile(server_->Process().Pid(), kLockFile));
    ASSERT_EQ(::kill(server_->Process().Pid(), SIGTERM), 0);
    const HttpResponse answer = call.Read();
    EXPECT_EQ(answer.status, 503);
    EXPECT_NE(answer.body.find("the server is stopping"), std::string::npos) << answer.body;
    EXPECT_EQ(server_->Stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace orvanel::test
