#include "setting/test_message_send.h"

#include <utility>

#include "sender/syslog_sender.h"
#include "setting/stored_destination.h"

namespace yelt::setting {

int SendTestMessage(const ClientSettings& settings, YeltSyslogSetting::SendFailure& failure) {
    yelt::sender::Destination destination;
    destination.server = settings.server;
    destination.port = settings.port;
    destination.transport = TransportOfStoredMode(settings.transMode);
    destination.tls = settings.ssl != 0;
    destination.caDir = settings.certPath;
    // A server that checks its clients is shown the package's certificate,
    // the one whose CA the download method hands out; without it the test
    // goes on, and only such a server refuses it.
    if (destination.tls) {
        yelt::sender::UsePackageCertificate(ORVANEL_PACKAGE_ROOT, &destination);
    }
    const yelt::sender::Format format = FormatOfStoredValue(settings.format);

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
