// The setting store as an in-memory record: a load gives the stored setting,
// a save writes the object's setting back, each as scripted.
#include <string>
#include <utility>
#include <vector>

#include "fake/fake_platform.h"
#include "fake/fake_record.h"
#include "fake/fake_state.h"
#include "platform/yelt_syslog_setting.h"

namespace fake = orvanel::test::fake;

// certPath sits outside StoredSetting, so SettingLoad and SettingSave leave it alone and it is
// gone with the object.
struct YeltSyslogSetting::Impl {
    fake::StoredSetting setting;
    std::string certPath;
};

// A new object starts from the StoredSetting defaults, such as port 514, not from what the store
// holds.
YeltSyslogSetting::YeltSyslogSetting() : impl_(std::make_unique<Impl>()) { fake::Record("YeltSyslogSetting"); }
YeltSyslogSetting::~YeltSyslogSetting() { fake::Record("~YeltSyslogSetting"); }

int YeltSyslogSetting::SettingLoad(std::string path) {
    fake::Record("SettingLoad", path);
    const int result = fake::script().settingLoadResult;
    // A negative result leaves the object's setting as it was. The path is logged but does not
    // select anything: there is one store.
    if (result >= 0) {
        // This is a copy, so later setters do not reach the store until SettingSave succeeds.
        impl_->setting = fake::stored();
    }
    return result;
}

int YeltSyslogSetting::SettingSave(std::string path) {
    fake::Record("SettingSave", path);
    const int result = fake::script().settingSaveResult;
    if (result >= 0) {
        // The whole record is replaced. Saving an object that was not loaded first therefore
        // writes defaults over the fields that were not set.
        fake::stored() = impl_->setting;
        // Failed saves are not counted, so saveCount() can be lower than the number of SettingSave
        // entries in the log.
        fake::countSave();
    }
    return result;
}

std::string YeltSyslogSetting::ServerGet() const {
    fake::Record("ServerGet");
    return impl_->setting.server;
}
void YeltSyslogSetting::ServerSet(std::string server) {
    // Recording has to come before the move below, which may leave the parameter empty; the other
    // setters that move their argument keep the same order.
    fake::Record("ServerSet", server);
    impl_->setting.server = std::move(server);
}
int YeltSyslogSetting::PortGet() const {
    fake::Record("PortGet");
    return impl_->setting.port;
}
// The value is kept as given, without a range check, so an odd port reaches the store and can be
// compared there.
void YeltSyslogSetting::PortSet(int port) {
    fake::Record("PortSet", port);
    impl_->setting.port = port;
}
int YeltSyslogSetting::TransModeGet() const {
    fake::Record("TransModeGet");
    return impl_->setting.transMode;
}
void YeltSyslogSetting::TransModeSet(int mode) {
    fake::Record("TransModeSet", mode);
    impl_->setting.transMode = mode;
}
int YeltSyslogSetting::SSLGet() const {
    fake::Record("SSLGet");
    return impl_->setting.ssl;
}
void YeltSyslogSetting::SSLSet(int ssl) {
    fake::Record("SSLSet", ssl);
    impl_->setting.ssl = ssl;
}
int YeltSyslogSetting::FormatGet() const {
    fake::Record("FormatGet");
    return impl_->setting.format;
}
void YeltSyslogSetting::FormatSet(int format) {
    fake::Record("FormatSet", format);
    impl_->setting.format = format;
}
std::string YeltSyslogSetting::SeverityStrGet() const {
    fake::Record("SeverityStrGet");
    return impl_->setting.severity;
}
void YeltSyslogSetting::SeverityStrSet(std::string severities) {
    fake::Record("SeverityStrSet", severities);
    impl_->setting.severity = std::move(severities);
}
// Returns a copy, so changing the list has no effect until it is handed to FacilityFilterSet.
std::vector<std::string> YeltSyslogSetting::FacilityFilterGet() const {
    fake::Record("FacilityFilterGet");
    return impl_->setting.facilities;
}
void YeltSyslogSetting::FacilityFilterSet(std::vector<std::string> facilities) {
    fake::Record("FacilityFilterSet", facilities);
    impl_->setting.facilities = std::move(facilities);
}
int YeltSyslogSetting::ServiceGet() const {
    fake::Record("ServiceGet");
    return impl_->setting.service;
}
void YeltSyslogSetting::ServiceSet(int service) {
    fake::Record("ServiceSet", service);
    impl_->setting.service = service;
}
std::string YeltSyslogSetting::CertPathGet() const {
    fake::Record("CertPathGet");
    return impl_->certPath;
}
void YeltSyslogSetting::CertPathSet(std::string path) {
    fake::Record("CertPathSet", path);
    impl_->certPath = std::move(path);
}

// Nothing is sent and the setting is not consulted; the scripted result alone decides the outcome.
int YeltSyslogSetting::SendTestLogMsg() {
    fake::Record("SendTestLogMsg");
    return fake::script().sendTestResult;
}
