/*
 * Moves a whole ClientSettings value into and out of a store object through its public setters and
 * getters, so tests can compare all settings with one equality check. It also prints such a value
 * when a check fails, with long texts cut.
 */
#include "setting/tests/test_support.h"

namespace yelt::setting::testing {

// A field added to ClientSettings must be added here and in GetAll, or the round-trip tests would
// not carry it through the store.
void SetAll(YeltSyslogSetting& setting, const ClientSettings& values) {
    setting.ServerSet(values.server);
    setting.PortSet(values.port);
    setting.TransModeSet(values.transMode);
    setting.SSLSet(values.ssl);
    setting.FormatSet(values.format);
    setting.SeverityStrSet(values.severities);
    setting.FacilityFilterSet(values.facilities);
    setting.ServiceSet(values.service);
    setting.CertPathSet(values.certPath);
}

ClientSettings GetAll(const YeltSyslogSetting& setting) {
    ClientSettings values;
    values.server = setting.ServerGet();
    values.port = setting.PortGet();
    values.transMode = setting.TransModeGet();
    values.ssl = setting.SSLGet();
    values.format = setting.FormatGet();
    values.severities = setting.SeverityStrGet();
    values.facilities = setting.FacilityFilterGet();
    values.service = setting.ServiceGet();
    values.certPath = setting.CertPathGet();
    return values;
}

}  // namespace yelt::setting::testing

namespace yelt::setting {
namespace {
// A text of 100000 bytes prints as its first 80 and "...(100000 bytes)"; exactly 80 stays whole.
// The cut counts bytes and may split a UTF-8 character.
std::string Shorten(const std::string& text) {
    return text.size() > 80 ? text.substr(0, 80) + "...(" + std::to_string(text.size()) + " bytes)" : text;
}
}  // namespace

// Must stay in the namespace of ClientSettings, where GoogleTest looks it up.
void PrintTo(const ClientSettings& s, std::ostream* out) {
    *out << "{server=" << ::testing::PrintToString(Shorten(s.server)) << " port=" << s.port
         << " trans_mode=" << s.transMode << " ssl=" << s.ssl << " format=" << s.format
         << " level_filter=" << ::testing::PrintToString(Shorten(s.severities)) << " facilities=" << s.facilities.size()
         << " service=" << s.service << " cert_path=" << ::testing::PrintToString(Shorten(s.certPath)) << "}";
}

}  // namespace yelt::setting
