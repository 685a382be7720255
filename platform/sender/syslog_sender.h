// The syslog sender: builds a message in BSD (RFC 3164) or IETF (RFC 5424)
// form and delivers it to a remote server over UDP, TCP or TLS. The setting
// store sends its test message through it; the client service forwards every
// record through it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace yelt::sender {

enum class Transport { kUdp, kTcp };
enum class Format { kBsd, kIetf };

struct Destination {
    std::string server;  // a name or an address
    int port = 514;
    Transport transport = Transport::kUdp;
    bool tls = false;   // over TCP only
    std::string caDir;  // CA certificates found by subject-hash links
    // This appliance's certificate and its key (PEM), presented over TLS to a
    // server that asks for a client certificate. Files that are missing (or
    // empty names) leave the session without one, as it is with a server
    // that does not ask.
    std::string clientCertFile{};
    std::string clientKeyFile{};
};

// Names the package's own certificate and key, as the CA download makes them
// (service/conf/keys/server.crt and server.key under packageRoot), as the
// destination's client certificate, after making them with the package's certificate script
// (service/scripts/cert/mkcert.sh service/conf/keys, the keys directory made
// with mode 0700 first) when either is missing. False when they are still
// missing: the names are set all the same, so that a pair made later (by a
// CA download) is presented from the next connection on.
bool UsePackageCertificate(const std::string& packageRoot, Destination* destination);

struct Message {
    int facility = 1;  // user
    int severity = 6;  // info
    std::chrono::system_clock::time_point time;
    std::string host;
    std::string appName;
    std::string procId;
    std::string msgId;
    std::string text;
    // The offset from UTC written with the time; empty: the local zone's
    // offset at that time.
    std::optional<std::chrono::minutes> utcOffset;
};

// The message in the given form, without transport framing. Facility (0..23)
// and severity (0..7) must be in range; SendMessage and Connection::Send
// refuse others.
std::string FormatMessage(Format format, const Message& message);

// RFC 6587 octet counting: "LEN SP MSG".
std::string FrameOctetCounted(std::string_view message);

// Where a delivery failed.
enum class Stage {
    kNone,
    kSetup,  // bad destination or message, TLS context, CA directory
    kResolve,
    kConnect,
    kTlsHandshake,
    kChainVerification,
    kNameVerification,
    kSend,
};

// The stage's name as written in the log line ("TLS handshake").
const char* StageName(Stage stage);

// The destination's transport as every line about it names it: "UDP", "TCP"
// or "TLS".
const char* TransportName(const Destination& destination);

struct Failure {
    Stage stage = Stage::kNone;
    std::string cause;
    // The errno value behind the cause, 0 when there is none: EMSGSIZE says
    // that the message itself cannot go (too long for one datagram), which no
    // new connection mends.
    int error = 0;
};

// Sends one message; 0 on success, < 0 on failure, after one line in the
// system log naming the failing stage and the cause. When failure is given it
// receives that stage and cause, or Stage::kNone and an empty cause on
// success, so that a caller can report them without reading the log.
int SendMessage(const Destination& destination, Format format, const Message& message, Failure* failure = nullptr);

// What the last SendMessage on a thread left behind when it failed: its
// stage and cause, and the server and port it was for.
struct ThreadSendFailure {
    Failure failure;
    std::string server;
    int port = 0;
};

// The failure of the last SendMessage made on the calling thread, kept per
// thread by this library (one record for every user of it in the process)
// and cleared by a SendMessage that succeeds. A host that runs another's code
// which sends (the server running a module's test call) forgets it before
// that code and reads it after, and so gets the failure as a value, not from
// the line in the system log. A Connection's failures are not recorded here.
std::optional<ThreadSendFailure> LastSendFailureOnThisThread();

// Forgets the calling thread's record: what LastSendFailureOnThisThread then
// returns comes from a SendMessage made after this.
void ForgetLastSendFailureOnThisThread();

// The store's test message: the appliance's host name, a text saying that this
// is a test of the remote syslog client, the present time.
Message TestMessage();

// One connection to a remote server, for senders of many messages:
// Open, Send as often as needed, Close. Every call returns 0 on success and
// < 0 on failure, after one line in the system log; the connection is then
// closed and LastFailure() tells the stage and the cause. A message too long
// for one datagram (error EMSGSIZE) is the message's fault: the connection
// stays open for the next one. SendMessage is Open + Send + Close.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Refuses a destination that breaks the rules of destination_rules.h
    // (stage "setup", before anything is resolved or sent), then resolves the
    // server, connects (each address in order) and, for TLS, completes the
    // handshake with the server's chain and name verified.
    int Open(const Destination& destination);
    // Formats, frames (octet counting over TCP) and writes one message.
    int Send(Format format, const Message& message);
    // Writes bytes that the caller has already formatted and framed: over
    // TCP and TLS any number of octet-counted frames in one write, over UDP
    // one datagram. For senders of many messages, who batch them.
    int SendFramed(std::string_view bytes);
    // The connection's socket (-1 when closed), for senders that watch what
    // the server has acknowledged (SIOCOUTQ) and whether it has closed its
    // end. It stays the connection's: never read, written or closed.
    int Descriptor() const;
    // Waits a short bound for the server to object to what was sent (an ICMP
    // port-unreachable over UDP, a TLS alert over TLS), then closes. A closed
    // connection returns 0.
    int Close();

    bool IsOpen() const;
    const Failure& LastFailure() const;
    // Whether each failure writes its line to the system log (it does by
    // default). A sender that retries for ever words its own lines and
    // limits their rate; LastFailure() tells it what to say.
    void LogFailures(bool on);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace yelt::sender
