#include "call_notes.h"

#include "client_files.h"
#include "common/log_escape.h"

namespace orvanel::host {

namespace {

// The sender's stages as its line names them (docs/sender.md), the longer
// first where one begins another.
constexpr std::string_view kStages[] = {
    "setup", "resolve", "connect", "TLS handshake", "chain verification", "name verification", "send",
};

constexpr std::string_view kTransports[] = {"UDP", "TCP", "TLS"};

}  // namespace

std::optional<SendFailureNote> SenderFailure(const std::vector<std::string>& lines, const Json::Value& params) {
    if (!params.isObject() || !params["server"].isString() || !params["port"].isIntegral()) {
        return std::nullopt;
    }
    // The server text is the sender's, escaped as its line escapes it; the
    // prefix therefore holds no stage text that the request could have put
    // there.
    const std::string target = " to " + yelt::common::EscapeForLog(params["server"].asString()) + " port " +
                               std::to_string(params["port"].asInt()) + " failed at ";
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        for (std::string_view transport : kTransports) {
            const std::string prefix = "syslog sender: " + std::string(transport) + target;
            if (line->rfind(prefix, 0) != 0) {
                continue;
            }
            const std::string_view rest = std::string_view(*line).substr(prefix.size());
            for (std::string_view stage : kStages) {
                if (rest.size() > stage.size() + 1 && rest.substr(0, stage.size()) == stage &&
                    rest.substr(stage.size(), 2) == ": ") {
                    return SendFailureNote{std::string(stage), std::string(rest.substr(stage.size() + 2))};
                }
            }
        }
    }
    return std::nullopt;
}

std::string HeaderText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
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

void AddCallNotes(const host::Answer& answer, const Json::Value& params, const CallTrace& trace, Reply& reply) {
    if (answer.kind != host::Answer::Kind::kError) {
        return;
    }
    if (trace.lines != nullptr) {
        if (std::optional<SendFailureNote> failure = SenderFailure(*trace.lines, params)) {
            reply.headers.emplace_back(kSendStageHeader, HeaderText(failure->stage));
            reply.headers.emplace_back(kSendCauseHeader, HeaderText(failure->cause));
        }
    }
    if (!trace.clientLog.empty()) {
        const std::string refusal = StartRefusal(LogLinesSince(trace.clientLog, trace.clientLogSize));
        if (!refusal.empty()) {
            reply.headers.emplace_back(kStartRefusalHeader, HeaderText(refusal));
        }
    }
}

}  // namespace orvanel::host
