#include "orvanel_host/answer_json.h"

#include <memory>
#include <sstream>

namespace orvanel::host {

std::string CompactJson(const Json::Value& value) {
    // The writer and its stream are made once for each thread: making them
    // costs more than writing a method's answer.
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        builder["emitUTF8"] = true;
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    thread_local std::ostringstream out;
    out.str(std::string());
    out.clear();
    writer->write(value, &out);
    return out.str();
}

// Written by hand so that "success" leads, as readers of the line expect;
// jsoncpp would sort the members by name.
std::string AnswerLine(const Answer& answer) {
    switch (answer.kind) {
    case Answer::Kind::kSuccess:
        return "{\"success\":true,\"data\":" + CompactJson(answer.data) + "}";
    case Answer::Kind::kError:
        return "{\"success\":false,\"error\":{\"code\":" + std::to_string(answer.code) +
               ",\"data\":" + CompactJson(answer.data) + "}}";
    case Answer::Kind::kDownload:
        break;
    }
    Json::Value headers(Json::arrayValue);
    for (const auto& [name, value] : answer.headers) {
        Json::Value pair(Json::arrayValue);
        pair.append(name);
        pair.append(value);
        headers.append(std::move(pair));
    }
    return "{\"success\":true,\"download\":{\"headers\":" + CompactJson(headers) +
           ",\"size\":" + std::to_string(answer.body.size()) + "}}";
}

}  // namespace orvanel::host
