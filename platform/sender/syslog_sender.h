// The syslog sender: builds a message in BSD (RFC 3164) or IETF (RFC 5424)
// form and delivers it to a remote server over UDP, TCP or TLS. The setting
// store sends its test message through it; the client service forwards every
// record through it.
#pragma once

#include <chrono>
#include <string>

namespace yelt::syslog {

enum class Transport { kUdp, kTcp };
enum class Format { kBsd, kIetf };

struct Destination {
    std::string server;     // a name or an address
    int port = 514;
    Transport transport = Transport::kUdp;
    bool tls = false;       // over TCP only
    std::string caDir;      // CA certificates found by subject-hash links
};

struct Message {
    int facility = 1;       // user
    int severity = 6;       // info
    std::chrono::system_clock::time_point time;
    std::string host;
    std::string appName;
    std::string procId;
    std::string msgId;
    std::string text;
};

// The message in the given form, without transport framing.
std::string FormatMessage(Format format, const Message& message);

// Sends one message; 0 on success, < 0 on failure, after one line in the
// system log naming the failing stage and the cause.
int SendMessage(const Destination& destination, Format format, const Message& message);

// The store's test message: the appliance's host name, a text saying that this
// is a test of the remote syslog client, the present time.
Message TestMessage();

}  // namespace yelt::syslog
