// The client service's parser of the records that programs write to its
// socket, on arbitrary bytes, and the sender's formatting of what it parsed,
// in both forms, as the service forwards it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "record_parse.h"
#include "sender/syslog_sender.h"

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
        const std::string formatted = yelt::sender::FormatMessage(format, message);
        yelt::sender::FrameOctetCounted(formatted);
    }
    return 0;
}
