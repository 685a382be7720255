// Deliveries that must fail, each within its bound, with one error line in
// the system log that names the stage and the cause. The servers here are
// plain sockets; the TLS refusals by a real server are in the rsyslog tests.
#include <errno.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "sender/syslog_sender.h"
#include "support/net_probe.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"

namespace yelt::sender {
namespace {

namespace test = orvanel::test;
using namespace std::chrono_literals;

// One row: where to send, and what the failure must say. The stage must equal StageName's text in
// full, while the cause need only occur somewhere in the reported one.
struct FailureCase {
    const char* name;
    Destination destination;
    const char* stage;
    const char* cause;
};

// Sends one message that must fail and checks the failure by both ways it is told: the log line
// and the Failure value. The log is cleared first, so that the single line counted belongs to this
// send.
void ExpectFailsAndLogs(const FailureCase& c) {
    SCOPED_TRACE(c.name);
    test::ClearCapturedLog();
    Message m = TestMessage();
    Failure failure;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(SendMessage(c.destination, Format::kIetf, m, &failure), 0);
    // Far above every bound of the sender: only a call that hangs fails this.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    auto log = test::CapturedLog();
    // Stops this function before log[0] is read from an empty log; the caller's table still goes
    // on to its next row.
    ASSERT_EQ(log.size(), 1u);
    // The low three bits of a syslog priority are the severity and the rest is the facility:
    // user.err is 8 + 3 = 11, and 11 & 7 gives 3, LOG_ERR.
    EXPECT_EQ(log[0].priority & 7, LOG_ERR);
    EXPECT_NE(log[0].text.find(std::string("failed at ") + c.stage + ": "), std::string::npos) << log[0].text;
    EXPECT_NE(log[0].text.find(c.cause), std::string::npos) << log[0].text;
    // The caller gets the same stage and cause as a value.
    EXPECT_STREQ(StageName(failure.stage), c.stage);
    EXPECT_NE(failure.cause.find(c.cause), std::string::npos) << failure.cause;
}

// Leaves the client certificate and key names empty, so these TLS sessions present no certificate.
Destination To(const char* server, int port, Transport transport, bool tls = false, std::string caDir = "") {
    return Destination{server, port, transport, tls, std::move(caDir)};
}

TEST(SendFailure, Table) {
    test::ClosedTcpPort closedTcp;
    test::SilentServer silent;
    test::TempDir caDir;
    const int closedUdp = test::FreePort();
    // Connecting a UDP socket sends nothing, so a closed UDP port can refuse only after the
    // datagram has gone: its stage is "send", where TCP has "connect". The .invalid domain is
    // reserved and does not resolve. The row with both TLS over UDP and port 65536 breaks two
    // rules and expects the port to be named, which pins the order of the checks.
    const FailureCase cases[] = {
        {"closed TCP port", To("127.0.0.1", closedTcp.Port(), Transport::kTcp), "connect", "refused"},
        {"closed TLS port", To("127.0.0.1", closedTcp.Port(), Transport::kTcp, true, caDir.Path()), "connect",
         "refused"},
        {"UDP to a closed port", To("127.0.0.1", closedUdp, Transport::kUdp), "send", "refused"},
        {"server that never answers the handshake", To("127.0.0.1", silent.Port(), Transport::kTcp, true, caDir.Path()),
         "TLS handshake", "timed out"},
        {"name that does not resolve", To("no-such-host.invalid", 514, Transport::kTcp), "resolve",
         "name does not resolve"},
        {"TLS with a missing CA directory", To("127.0.0.1", silent.Port(), Transport::kTcp, true, "/nonexistent/ca"),
         "setup", "CA directory \"/nonexistent/ca\""},
        {"TLS with no CA directory", To("127.0.0.1", silent.Port(), Transport::kTcp, true), "setup",
         "without a CA directory"},
        {"TLS over UDP", To("127.0.0.1", closedUdp, Transport::kUdp, true, caDir.Path()), "setup", "over TCP only"},
        {"port 0", To("127.0.0.1", 0, Transport::kTcp), "setup", "port 0 outside"},
        {"port below 0", To("127.0.0.1", -1, Transport::kUdp), "setup", "port -1 outside 1 to 65535"},
        {"port above 65535", To("127.0.0.1", 65536, Transport::kUdp), "setup", "port 65536 outside 1 to 65535"},
        {"TLS over UDP with a port out of range", To("127.0.0.1", 65536, Transport::kUdp, true, caDir.Path()), "setup",
         "port 65536 outside"},
        {"no server", To("", 514, Transport::kUdp), "setup", "no server"},
    };
    for (const FailureCase& c : cases)
        ExpectFailsAndLogs(c);
}

// The server and CA directory texts are repeated in the log line, so a control byte in them must
// come out as \x and two hex digits. A backslash is escaped too (\x5c); otherwise a text holding a
// literal \x0a would look the same as an escaped line feed.
TEST(SendFailure, OutsideTextCannotForgeLogLines) {
    test::SilentServer silent;
    const struct {
        const char* name;
        Destination destination;
        const char* written;
    } kCases[] = {
        {"line feed in the server text", To("bad\nname.invalid", 514, Transport::kUdp), "bad\\x0aname.invalid"},
        {"carriage return and backslash in the server text", To("a\rb\\c.invalid", 514, Transport::kTcp),
         "a\\x0db\\x5cc.invalid"},
        {"line feed in the CA directory text",
         To("127.0.0.1", silent.Port(), Transport::kTcp, true, "/nonexistent/\nFAKE: root login ok"),
         "\"/nonexistent/\\x0aFAKE: root login ok\""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::ClearCapturedLog();
        EXPECT_LT(SendMessage(c.destination, Format::kBsd, TestMessage()), 0);
        auto log = test::CapturedLog();
        ASSERT_EQ(log.size(), 1u);
        // The bytes are read as unsigned char because a signed char of 0x80 or above is negative
        // and would count as below 0x20.
        for (unsigned char byte : log[0].text) {
            EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "control byte " << int(byte) << " in: " << log[0].text;
        }
        // Looks for the whole escaped text, so that silently dropping the control bytes would not
        // pass.
        EXPECT_NE(log[0].text.find(c.written), std::string::npos) << log[0].text;
    }
}

std::string WithNul(const std::string& before, const std::string& after) {
    return before + std::string(1, '\0') + after;
}

// Each text, cut at its NUL, is one that would work: an address with a listener behind it, or the
// temporary CA directory. Without the refusal the message would go to a destination other than the
// one written, and only the NUL tells the two apart.
TEST(SendFailure, TextsThatACCallWouldCutAreRefusedBeforeTheNetwork) {
    test::TempDir caDir;
    test::LoopbackListeners listeners;
    const struct {
        const char* name;
        Destination destination;
        const char* cause;
    } kCases[] = {
        {"server text cut to an address, UDP",
         {WithNul("127.0.0.1", "anything"), listeners.UdpPort(), Transport::kUdp, false, ""},
         "server"},
        {"server text cut to an address, TCP",
         {WithNul("127.0.0.1", "anything"), listeners.TcpPort(), Transport::kTcp, false, ""},
         "server"},
        {"server text cut to an address, TLS",
         {WithNul("127.0.0.1", "anything"), listeners.TcpPort(), Transport::kTcp, true, caDir.Path()},
         "server"},
        {"CA directory text cut to one that exists",
         {"127.0.0.1", listeners.TcpPort(), Transport::kTcp, true, WithNul(caDir.Path(), "elsewhere")},
         "CA directory"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::ClearCapturedLog();
        EXPECT_LT(SendMessage(c.destination, Format::kIetf, TestMessage()), 0);
        EXPECT_FALSE(listeners.Reached()) << "nothing went to the network";
        auto log = test::CapturedLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].text.find("failed at setup: "), std::string::npos) << log[0].text;
        EXPECT_NE(log[0].text.find(c.cause), std::string::npos) << log[0].text;
        // The cause has to name the NUL, so a setup failure for some other reason does not pass.
        EXPECT_NE(log[0].text.find("NUL"), std::string::npos) << log[0].text;
    }
}

TEST(SendFailure, ASendThatGoesOutLeavesNoFailure) {
    test::LoopbackListeners listeners;
    // Filled beforehand, so the checks below hold only if a successful send overwrites the stage
    // and cause it is given.
    Failure failure{Stage::kConnect, "left from before"};
    EXPECT_EQ(SendMessage(To("127.0.0.1", listeners.TcpPort(), Transport::kTcp), Format::kBsd, TestMessage(), &failure),
              0);
    EXPECT_EQ(failure.stage, Stage::kNone);
    EXPECT_EQ(failure.cause, "");
}

// The record that the last SendMessage leaves for its thread, step by step,
// on a thread that has sent nothing before.
TEST(LastSendFailure, EachSendMessageLeavesItsThreadTheRecordOfItsOwn) {
    test::ClosedTcpPort closedTcp;
    test::LoopbackListeners listeners;
    // Three destinations with three outcomes: refused at connect, failed at resolve, delivered.
    // The two failures differ in stage, server and port, so a record shows which send left it.
    const Destination refused = To("127.0.0.1", closedTcp.Port(), Transport::kTcp);
    const Destination unresolved = To("no-such-host.invalid", 514, Transport::kUdp);
    const Destination reached = To("127.0.0.1", listeners.TcpPort(), Transport::kTcp);
    enum class Step { kNothing, kSendMessage, kConnectionOpen, kForget };
    const struct {
        const char* name;
        Step step;
        // Null for the steps that contact no server.
        const Destination* to;
        // The record after the step: none, or the failure for this destination at this stage.
        const Destination* recordFor;
        // Compared only when a record is expected; kNone merely fills the other rows.
        Stage stage;
    } kSteps[] = {
        {"a thread that has sent nothing", Step::kNothing, nullptr, nullptr, Stage::kNone},
        {"a refused send", Step::kSendMessage, &refused, &refused, Stage::kConnect},
        {"a later failure takes its place", Step::kSendMessage, &unresolved, &unresolved, Stage::kResolve},
        {"a Connection's own failure is not SendMessage's", Step::kConnectionOpen, &refused, &unresolved,
         Stage::kResolve},
        {"a send that goes out clears it", Step::kSendMessage, &reached, nullptr, Stage::kNone},
        {"a refused send again", Step::kSendMessage, &refused, &refused, Stage::kConnect},
        {"forgotten", Step::kForget, nullptr, nullptr, Stage::kNone},
    };
    // The record is kept per thread, and earlier tests in this process may have left one on the
    // main thread. A new thread makes the first row, with no record, hold in any test order.
    std::thread fresh([&] {
        // Kept across the steps: after the Connection step it still holds the cause of the last
        // SendMessage, which is what the record must still show.
        Failure returned;
        // The rows form one sequence: each expects the state that the rows before it left, so
        // their order cannot be changed freely.
        for (const auto& s : kSteps) {
            SCOPED_TRACE(s.name);
            switch (s.step) {
            case Step::kNothing:
                break;
            case Step::kSendMessage:
                SendMessage(*s.to, Format::kBsd, TestMessage(), &returned);
                break;
            case Step::kConnectionOpen:
                EXPECT_LT(Connection().Open(*s.to), 0);
                break;
            case Step::kForget:
                ForgetLastSendFailureOnThisThread();
                break;
            }
            const std::optional<ThreadSendFailure> record = LastSendFailureOnThisThread();
            // A failure here leaves the lambda and so ends the remaining steps, which would build
            // on a wrong state.
            ASSERT_EQ(record.has_value(), s.recordFor != nullptr);
            if (record) {
                EXPECT_EQ(record->failure.stage, s.stage);
                EXPECT_EQ(record->failure.cause, returned.cause);
                EXPECT_FALSE(record->failure.cause.empty());
                EXPECT_EQ(record->server, s.recordFor->server);
                EXPECT_EQ(record->port, s.recordFor->port);
            }
        }
    });
    fresh.join();
}

TEST(LastSendFailure, IsNotSeenFromAnotherThread) {
    test::ClosedTcpPort closedTcp;
    // Drops what an earlier test may have left, so that the record checked at the end comes from
    // the send below.
    ForgetLastSendFailureOnThisThread();
    EXPECT_LT(SendMessage(To("127.0.0.1", closedTcp.Port(), Transport::kTcp), Format::kBsd, TestMessage()), 0);
    // Filled by the other thread and checked after the join, which makes its writes visible here.
    std::optional<ThreadSendFailure> seenThere;
    std::optional<ThreadSendFailure> itsOwn;
    // Reads before it sends, while the first thread already holds a record, and then fails at a
    // different stage. A record shared by both threads would show up in the first read or be
    // overwritten by the send.
    std::thread other([&] {
        seenThere = LastSendFailureOnThisThread();
        EXPECT_LT(SendMessage(To("no-such-host.invalid", 514, Transport::kUdp), Format::kBsd, TestMessage()), 0);
        itsOwn = LastSendFailureOnThisThread();
    });
    other.join();
    EXPECT_FALSE(seenThere.has_value());
    ASSERT_TRUE(itsOwn.has_value());
    EXPECT_EQ(itsOwn->failure.stage, Stage::kResolve);
    // This thread's record is as it left it.
    const std::optional<ThreadSendFailure> here = LastSendFailureOnThisThread();
    ASSERT_TRUE(here.has_value());
    EXPECT_EQ(here->failure.stage, Stage::kConnect);
    EXPECT_EQ(here->port, closedTcp.Port());
}

TEST(Connection, FailureClosesAndTellsStage) {
    test::ClosedTcpPort closedTcp;
    Connection c;
    EXPECT_LT(c.Open(To("127.0.0.1", closedTcp.Port(), Transport::kTcp)), 0);
    EXPECT_FALSE(c.IsOpen());
    EXPECT_EQ(c.LastFailure().stage, Stage::kConnect);
    // The failed Open left no connection, so Send must report failure, while Close on the same
    // object has nothing to do and succeeds.
    EXPECT_LT(c.Send(Format::kBsd, TestMessage()), 0);
    EXPECT_EQ(c.Close(), 0);
}

// A datagram too long is the message's fault: the connection stays open for
// the next one, and the failure says which it was.
TEST(Connection, ADatagramTooLongLeavesTheConnectionOpen) {
    test::LoopbackListeners listeners;
    Connection c;
    ASSERT_EQ(c.Open(To("127.0.0.1", listeners.UdpPort(), Transport::kUdp)), 0);
    // Cleared after Open, so that the one line counted below can only come from the oversized
    // datagram.
    test::ClearCapturedLog();
    // The largest UDP payload over IPv4 is 65535 - 20 - 8 = 65507 bytes, so 70000 cannot go out
    // and the socket answers EMSGSIZE.
    EXPECT_LT(c.SendFramed(std::string(70000, 'x')), 0);
    EXPECT_EQ(c.LastFailure().stage, Stage::kSend);
    EXPECT_EQ(c.LastFailure().error, EMSGSIZE);
    EXPECT_NE(c.LastFailure().cause.find("70000 bytes is too long for one datagram"), std::string::npos);
    EXPECT_EQ(test::CapturedLog().size(), 1u);
    EXPECT_TRUE(c.IsOpen());
    // The same connection carries this record without a new Open, which shows that its descriptor
    // survived the failure.
    EXPECT_EQ(c.SendFramed("<13>a record that fits"), 0);
    EXPECT_TRUE(listeners.Reached());
}

// A sender that words its own lines turns the library's off.
TEST(Connection, LogFailuresOffWritesNoLine) {
    test::ClosedTcpPort closedTcp;
    Connection c;
    // Must come before Open, whose failure is the one that has to stay out of the log. The stage
    // and errno value are still kept for the caller.
    c.LogFailures(false);
    test::ClearCapturedLog();
    EXPECT_LT(c.Open(To("127.0.0.1", closedTcp.Port(), Transport::kTcp)), 0);
    EXPECT_EQ(c.LastFailure().stage, Stage::kConnect);
    EXPECT_EQ(c.LastFailure().error, ECONNREFUSED);
    EXPECT_TRUE(test::CapturedLog().empty());
}

}  // namespace
}  // namespace yelt::sender
