/*
 * Takes a JSON body under one bound: RefuseLongJson looks at the declared length, TakeJson gathers
 * the pieces in exchange.body, and ReadJsonFields parses the whole into exchange.fields. TakeJson
 * reads exchange.received but does not advance it.
 */
#include "json_intake.h"

#include <string>
#include <variant>

#include "common/log_escape.h"
#include "orvanel_host/params.h"
#include "request_text.h"

namespace orvanel::host {

namespace {

Reply TooLong(const BodyLimits& limits) {
    return ErrorReply(MHD_HTTP_CONTENT_TOO_LARGE, "the body is larger than " + SizeText(limits.jsonBytes));
}

}  // namespace

std::optional<Reply> RefuseLongJson(std::optional<std::uint64_t> length, const BodyLimits& limits) {
    if (length && *length > limits.jsonBytes) {
        return TooLong(limits);
    }
    return std::nullopt;
}

MHD_Result TakeJson(Exchange& exchange, const char* data, std::size_t size) {
    const BodyLimits& limits = exchange.config->body;
    // With a bound of 1000 bytes, 1001 to 4000 received bytes are dropped and leave a refusal to
    // send; 4001 cuts the connection.
    if (exchange.received > 4 * limits.jsonBytes) {
        return MHD_NO;
    }
    if (exchange.received > limits.jsonBytes) {
        // clear() alone may keep the buffer, so shrink_to_fit() asks for its memory back.
        exchange.body.clear();
        exchange.body.shrink_to_fit();
        if (!exchange.refusal) {
            exchange.refusal = TooLong(limits);
        }
        return MHD_YES;
    }
    exchange.body.append(data, size);
    return MHD_YES;
}

std::optional<Reply> ReadJsonFields(Exchange& exchange) {
    if (exchange.body.empty()) {
        exchange.fields = Json::Value(Json::objectValue);
    } else {
        auto parsed = host::ParseParams(exchange.body);
        if (auto* bad = std::get_if<host::ParamsError>(&parsed)) {
            return ErrorReply(MHD_HTTP_BAD_REQUEST, "the body " + bad->problem);
        }
        exchange.fields = std::get<Json::Value>(std::move(parsed));
    }
    exchange.body.clear();
    // The fields are already filled here, so a caller must heed the refusal and not the fields.
    for (const std::string& name : exchange.fields.getMemberNames()) {
        if (EndsWithTmp(name)) {
            return ErrorReply(MHD_HTTP_BAD_REQUEST,
                              "the parameter " + yelt::common::EscapeForLog(name) + " is the server's to set");
        }
    }
    return std::nullopt;
}

}  // namespace orvanel::host
