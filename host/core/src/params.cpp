#include "orvanel_host/params.h"

#include <memory>

namespace orvanel::host {

namespace {

// The deepest nesting of arrays and objects outside strings, counted up to
// one past `limit`. Counted before jsoncpp sees the text, because jsoncpp
// recurses once per level and only throws far deeper than a host can take.
int NestingDepth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
            if (depth > deepest) {
                deepest = depth;
                if (deepest > limit) {
                    break;
                }
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// jsoncpp's report spans lines; the message is one.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

}  // namespace

ParamsError ParamsTooLarge() {
    return ParamsError{"is larger than " + std::to_string(kParamsMaxBytes / (1024 * 1024)) + " MiB"};
}

std::variant<Json::Value, ParamsError> ParseParams(std::string_view text) {
    if (text.size() > kParamsMaxBytes) {
        return ParamsTooLarge();
    }
    // jsoncpp takes a NUL byte for the end of the text and would not see
    // what follows it; JSON text never holds one raw.
    if (text.find('\0') != std::string_view::npos) {
        return ParamsError{"holds a NUL byte"};
    }
    if (NestingDepth(text, kParamsMaxDepth) > kParamsMaxDepth) {
        return ParamsError{"nests deeper than " + std::to_string(kParamsMaxDepth) + " levels of arrays and objects"};
    }
    // Built once for each thread: building a reader costs more than parsing
    // a call's few parameters, and a reader parses one text at a time.
    thread_local const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    Json::Value value;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            return ParamsError{"is not valid JSON: " + OneLine(errors)};
        }
    } catch (const Json::Exception& e) {
        // Only its depth guard throws, which the count above keeps out of
        // reach; should another appear, it is still a refusal, not an abort.
        return ParamsError{"is not valid JSON: " + OneLine(e.what())};
    }
    if (!value.isObject()) {
        return ParamsError{"must be a JSON object"};
    }
    return value;
}

}  // namespace orvanel::host
