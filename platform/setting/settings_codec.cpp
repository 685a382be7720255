#include "setting/settings_codec.h"

#include <algorithm>
#include <memory>

namespace yelt::setting {
namespace {

constexpr char kServer[] = "server";
constexpr char kPort[] = "port";
constexpr char kTransMode[] = "trans_mode";
constexpr char kSsl[] = "ssl";
constexpr char kFormat[] = "format";
constexpr char kLevelFilter[] = "level_filter";
constexpr char kFacilityFilter[] = "facility_filter";
constexpr char kService[] = "service";
constexpr char kCertPath[] = "cert_path";

// Each reader leaves `out` alone when the member is absent and fails when it
// is present with another type: a wrong type means the file is not ours, or
// was edited wrongly, and must not be silently replaced by a default.
bool ReadText(const Json::Value& doc, const char* name, std::string& out, std::string& cause) {
    const Json::Value* value = doc.find(name, name + std::char_traits<char>::length(name));
    if (value == nullptr) {
        return true;
    }
    if (!value->isString()) {
        cause = std::string("member \"") + name + "\" is not a string";
        return false;
    }
    out = value->asString();
    return true;
}

bool ReadInt(const Json::Value& doc, const char* name, int& out, std::string& cause) {
    const Json::Value* value = doc.find(name, name + std::char_traits<char>::length(name));
    if (value == nullptr) {
        return true;
    }
    // Only integer literals: 514.0 or true are not port numbers, and
    // jsoncpp would otherwise convert them.
    const bool integral = value->type() == Json::intValue || value->type() == Json::uintValue;
    if (!integral || !value->isInt()) {
        cause = std::string("member \"") + name + "\" is not an integer of the int range";
        return false;
    }
    out = value->asInt();
    return true;
}

bool ReadTextList(const Json::Value& doc, const char* name, std::vector<std::string>& out, std::string& cause) {
    const Json::Value* value = doc.find(name, name + std::char_traits<char>::length(name));
    if (value == nullptr) {
        return true;
    }
    if (!value->isArray()) {
        cause = std::string("member \"") + name + "\" is not an array";
        return false;
    }
    std::vector<std::string> list;
    list.reserve(value->size());
    for (const Json::Value& item : *value) {
        if (!item.isString()) {
            cause = std::string("member \"") + name + "\" holds an element that is not a string";
            return false;
        }
        list.push_back(item.asString());
    }
    out = std::move(list);
    return true;
}

// jsoncpp reports each error as "* Line 1, Column 16\n  Duplicate key: 'a'\n",
// perhaps followed by "See Line ..." and further errors; the log line takes
// the first as "Line 1, Column 16: Duplicate key: 'a'". The message may quote
// the file, line feeds included: the log line escapes it.
std::string FirstJsonError(std::string_view errors) {
    if (errors.starts_with("* ")) {
        errors.remove_prefix(2);
    }
    const std::size_t eol = errors.find('\n');
    if (eol == std::string_view::npos) {
        return std::string(errors);
    }
    const std::string_view where = errors.substr(0, eol);
    std::string_view message = errors.substr(eol + 1);
    if (message.starts_with("  ")) {
        message.remove_prefix(2);
    }
    std::size_t end = std::min(message.find("\n* "), message.find("\nSee Line "));
    if (end == std::string_view::npos && message.ends_with('\n')) {
        end = message.size() - 1;
    }
    return std::string(where) + ": " + std::string(message.substr(0, end));
}

}  // namespace

DecodeResult DecodeSettings(std::string_view text) {
    DecodeResult result;
    if (text.size() > kMaxFileBytes) {
        result.cause = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return result;
    }
    // jsoncpp takes a NUL byte for the end of the text and would ignore what
    // follows; our writer escapes NUL inside texts, so a raw one is damage.
    if (text.find('\0') != std::string_view::npos) {
        result.cause = "holds a NUL byte";
        return result;
    }
    Json::CharReaderBuilder builder;
    // No comments (they would be lost on the next save), no trailing text, no
    // duplicate members, nothing but an object or array at the root.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value doc;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &doc, &errors);
    } catch (const Json::Exception& e) {
        // The parser throws rather than fails past its bound of nesting.
        errors = e.what();
    }
    if (!parsed) {
        result.cause = "not valid JSON: " + FirstJsonError(errors);
        return result;
    }
    if (!doc.isObject()) {
        result.cause = "not a JSON object";
        return result;
    }
    ClientSettings& s = result.settings;
    std::string& cause = result.cause;
    if (!ReadText(doc, kServer, s.server, cause) || !ReadInt(doc, kPort, s.port, cause) ||
        !ReadInt(doc, kTransMode, s.transMode, cause) || !ReadInt(doc, kSsl, s.ssl, cause) ||
        !ReadInt(doc, kFormat, s.format, cause) || !ReadText(doc, kLevelFilter, s.severities, cause) ||
        !ReadTextList(doc, kFacilityFilter, s.facilities, cause) || !ReadInt(doc, kService, s.service, cause) ||
        !ReadText(doc, kCertPath, s.certPath, cause)) {
        return result;
    }
    result.document = std::move(doc);
    result.ok = true;
    return result;
}

std::string EncodeSettings(const ClientSettings& settings, const Json::Value& document) {
    Json::Value doc = document.isObject() ? document : Json::Value(Json::objectValue);
    doc[kServer] = settings.server;
    doc[kPort] = settings.port;
    doc[kTransMode] = settings.transMode;
    doc[kSsl] = settings.ssl;
    doc[kFormat] = settings.format;
    doc[kLevelFilter] = settings.severities;
    Json::Value facilities(Json::arrayValue);
    for (const std::string& name : settings.facilities) {
        facilities.append(name);
    }
    doc[kFacilityFilter] = std::move(facilities);
    doc[kService] = settings.service;
    doc[kCertPath] = settings.certPath;

    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["commentStyle"] = "None";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, doc) + "\n";
}

}  // namespace yelt::setting
