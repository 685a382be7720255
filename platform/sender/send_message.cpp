#include <limits.h>
#include <unistd.h>

#include <optional>

#include "sender/syslog_sender.h"

namespace yelt::sender {

namespace {

// Each thread's own: a worker of the server that runs one call at a time
// sees its call's failure and no other thread's.
thread_local std::optional<ThreadSendFailure> tLastFailure;

}  // namespace

int SendMessage(const Destination& destination, Format format, const Message& message, Failure* failure) {
    Connection connection;
    const bool sent =
        connection.Open(destination) == 0 && connection.Send(format, message) == 0 && connection.Close() == 0;
    if (sent) {
        tLastFailure.reset();
    } else {
        tLastFailure = ThreadSendFailure{connection.LastFailure(), destination.server, destination.port};
    }
    if (failure) {
        *failure = connection.LastFailure();
    }
    return sent ? 0 : -1;
}

std::optional<ThreadSendFailure> LastSendFailureOnThisThread() { return tLastFailure; }

void ForgetLastSendFailureOnThisThread() { tLastFailure.reset(); }

Message TestMessage() {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) < 0)
        host[0] = '\0';
    Message m;
    m.facility = 1;  // user
    m.severity = 5;  // notice
    m.time = std::chrono::system_clock::now();
    m.host = host;
    m.appName = "Orvanel";
    m.procId = std::to_string(getpid());
    m.msgId = "TEST";
    m.text = std::string("This is a test of the remote syslog client on ") + (host[0] ? host : "this appliance") + ".";
    return m;
}

}  // namespace yelt::sender
