#include <memory>

#include "platform/webapi.h"

namespace YELT {

Json::Value WebAPIUtil::ParseJson(const std::string& text) {
    // jsoncpp reads a NUL byte as the end of the text and would not see what
    // follows it; JSON text never holds one raw.
    if (text.find('\0') != std::string::npos) {
        return Json::Value();
    }
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Strict, but any JSON value may stand at the top, as RFC 8259 allows.
    builder.settings_["strictRoot"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            return Json::Value();
        }
    } catch (const Json::Exception&) {
        return Json::Value();
    }
    return value;
}

}  // namespace YELT
