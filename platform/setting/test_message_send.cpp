#include "setting/test_message_send.h"

#include <utility>

#include "sender/syslog_sender.h"

namespace yelt::setting {

int SendTestMessage(const ClientSettings& settings, YeltSyslogSetting::SendFailure& failure) {
    yelt::sender::Destination destination;
    destination.server = settings.server;
    destination.port = settings.port;
    // Only 0 is TCP; every other mode, out-of-range ones included, is UDP.
    destination.transport = settings.transMode == 0 ? yelt::sender::Transport::kTcp : yelt::sender::Transport::kUdp;
    destination.tls = settings.ssl != 0;
    destination.caDir = settings.certPath;
    // A server that checks its clients is shown the package's certificate,
    // the one whose CA the download method hands out; without it the test
    // goes on, and only such a server refuses it.
    if (destination.tls) {
        yelt::sender::UsePackageCertificate(ORVANEL_PACKAGE_ROOT, &destination);
    }
    const yelt::sender::Format format = settings.format == 1 ? yelt::sender::Format::kIetf : yelt::sender::Format::kBsd;

    // The sender judges the destination (the port range, TLS over TCP only,
    // texts without a NUL byte) as it does for the client service, so a test
    // is refused exactly when the client would be; it logs its own failure,
    // naming the stage and the cause, and this store reports the same two.
    yelt::sender::Failure sent;
    if (yelt::sender::SendMessage(destination, format, yelt::sender::TestMessage(), &sent) < 0) {
        failure = {yelt::sender::StageName(sent.stage), std::move(sent.cause)};
        return -1;
    }
    failure = {};
    return 0;
}

}  // namespace yelt::setting
