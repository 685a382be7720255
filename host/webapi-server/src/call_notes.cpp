/*
 * Turns the traces of a failed module call into extra reply headers, encoding each value so that
 * it stays on one line of printable ASCII.
 */
#include "call_notes.h"

#include "client_files.h"

namespace orvanel::host {

std::string HeaderText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Encoding "%" itself keeps decoding unambiguous: "%" becomes "%25" and a line feed "%0A".
        if (byte < 0x20 || byte > 0x7e || byte == '%') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

void AddCallNotes(const host::Answer& answer, const CallTrace& trace, Reply& reply) {
    if (answer.kind != host::Answer::Kind::kError) {
        return;
    }
    if (trace.sendFailure) {
        const yelt::sender::Failure& failure = trace.sendFailure->failure;
        reply.headers.emplace_back(kSendStageHeader, HeaderText(yelt::sender::StageName(failure.stage)));
        reply.headers.emplace_back(kSendCauseHeader, HeaderText(failure.cause));
    }
    // Independent of the sender's note, so a reply can carry both. The log's path is empty for a
    // read-only call, which skips this.
    if (!trace.clientLog.empty()) {
        const std::string refusal = StartRefusal(LogLinesSince(trace.clientLog, trace.clientLogSize));
        if (!refusal.empty()) {
            reply.headers.emplace_back(kStartRefusalHeader, HeaderText(refusal));
        }
    }
}

}  // namespace orvanel::host
