// The client service's parser of the records that programs write to its
// socket, on arbitrary bytes, and the text of what it parsed on the wire, in
// both forms, as the service forwards it: never past the limit, never a
// control byte.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "record_parse.h"
#include "sender/syslog_sender.h"
#include "wire_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace std::chrono;
    // A fixed time, so that an input parses the same on every run.
    const system_clock::time_point received{seconds(1798761600)};
    const yelt::sender::Message message =
        orvanel::client::ParseRecord(std::string_view(reinterpret_cast<const char*>(data), size), received, "local");
    if (message.facility < 0 || message.facility > 23 || message.severity < 0 || message.severity > 7) {
        std::fprintf(stderr, "record: facility %d, severity %d out of range\n", message.facility, message.severity);
        std::abort();
    }
    if (message.host.empty()) {
        std::fprintf(stderr, "record: no host\n");
        std::abort();
    }
    for (const yelt::sender::Format format : {yelt::sender::Format::kBsd, yelt::sender::Format::kIetf}) {
        const std::string formatted =
            orvanel::client::WireText(format, message, orvanel::client::kLeastMaxMessageBytes);
        if (formatted.size() > orvanel::client::kLeastMaxMessageBytes) {
            std::fprintf(stderr, "record: %zu bytes on the wire, past the limit\n", formatted.size());
            std::abort();
        }
        for (const char c : formatted) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                std::fprintf(stderr, "record: control byte 0x%02x on the wire\n", static_cast<unsigned char>(c));
                std::abort();
            }
        }
        yelt::sender::FrameOctetCounted(formatted);
    }
    return 0;
}
