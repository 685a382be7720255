// Logins sent many at once, as a guesser sends them: the throttle counts
// every one that is checked, a flood does not hold up the right password
// from another address, and a stop does not check the logins still queued.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server_test.h"

namespace orvanel::test {
namespace {

constexpr const char* kWrongPassword = "not the password at all";

// Wrong logins, `each` from every address, all written before any answer is
// read, so that the server has them all at once.
class LoginFlood {
public:
    LoginFlood(int port, const std::vector<std::string>& addresses, int each) {
        const std::string text = RequestText(LoginRequest(kWrongPassword), port);
        for (const std::string& address : addresses) {
            for (int i = 0; i < each; ++i) {
                connections_.push_back(std::make_unique<HttpConnection>(port, false, address));
                connections_.back()->Write(text);
            }
        }
    }

    // How many answers had each status (0: closed without one), all read
    // within one bound of 60 s.
    std::map<int, int> Answers() {
        std::map<int, int> statuses;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (const auto& connection : connections_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            ++statuses[connection->Read(std::max(left, std::chrono::milliseconds(1))).status];
        }
        return statuses;
    }

private:
    std::vector<std::unique_ptr<HttpConnection>> connections_;
};

class LoginFloodTest : public ServerTest {};

TEST_F(LoginFloodTest, ParallelWrongLoginsFromOneAddressAreNotAllChecked) {
    StartServer();
    LoginFlood flood(Port(), {"127.0.0.2"}, 20);
    std::map<int, int> answers = flood.Answers();
    // Three failures are free and the fourth starts the wait: were each
    // login checked, all twenty would be answered 401.
    EXPECT_GE(answers[401], 1);
    EXPECT_LE(answers[401], 4);
    EXPECT_EQ(answers[401] + answers[429], 20);
}

TEST_F(LoginFloodTest, TheRightPasswordIsAnsweredWhileAFloodIsQueued) {
    StartServer();
    // As many as would keep the password checks busy for half a minute and
    // more, were they all queued; the right login comes from an address of its own and
    // is read within the client's bound of 20 s.
    LoginFlood flood(Port(), {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, 120);
    EXPECT_NO_THROW(LogIn(Port(), kPassword));
    EXPECT_EQ(flood.Answers()[200], 0);
}

TEST_F(LoginFloodTest, AStopDropsTheQueuedLoginsInsteadOfCheckingThem) {
    StartServer();
    LoginFlood flood(Port(), {"127.0.0.2", "127.0.0.3"}, 120);
    ASSERT_EQ(::kill(server_->Process().Pid(), SIGTERM), 0);
    // Were the queued logins checked first, the stop would take half a
    // minute and more.
    EXPECT_EQ(server_->Stop(std::chrono::seconds(30)), std::optional<int>(0));
    std::map<int, int> answers = flood.Answers();
    EXPECT_EQ(answers[200], 0);
    // At most two of each address are checked at a time, and the stop
    // comes before more than a few could be.
    EXPECT_LE(answers[401], 8);
}

}  // namespace
}  // namespace orvanel::test
