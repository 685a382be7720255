#include "test_message_send.h"

#include <syslog.h>

#include "common/log_escape.h"
#include "platform/sender/syslog_sender.h"

namespace yelt::setting {

int SendTestMessage(const ClientSettings& settings) {
    yelt::syslog::Destination destination;
    destination.server = settings.server;
    destination.port = settings.port;
    // Only 0 is TCP; every other mode, out-of-range ones included, is UDP.
    destination.transport =
        settings.transMode == 0 ? yelt::syslog::Transport::kTcp : yelt::syslog::Transport::kUdp;
    destination.tls = settings.ssl != 0;
    destination.caDir = settings.certPath;

    // The server text comes from a request: escaped, it cannot end the log
    // line and forge one of its own.
    const std::string server = yelt::fs::EscapeForLog(settings.server);

    // TLS runs over TCP only. Sending in the clear when TLS was asked for
    // would pass a test that the real client could not pass, so refuse.
    if (destination.tls && destination.transport != yelt::syslog::Transport::kTcp) {
        ::syslog(LOG_ERR, "syslog client settings: test message to %s:%d not sent: TLS is "
                          "asked for over UDP, but TLS goes over TCP only",
                 server.c_str(), settings.port);
        return -1;
    }
    if (settings.port < 1 || settings.port > 65535) {
        ::syslog(LOG_ERR, "syslog client settings: test message to %s not sent: port %d is "
                          "outside 1 to 65535",
                 server.c_str(), settings.port);
        return -1;
    }

    const yelt::syslog::Format format =
        settings.format == 1 ? yelt::syslog::Format::kIetf : yelt::syslog::Format::kBsd;
    // The sender logs its own failure, naming the stage and the cause.
    return yelt::syslog::SendMessage(destination, format, yelt::syslog::TestMessage()) < 0 ? -1 : 0;
}

}  // namespace yelt::setting
