#include "platform/yelt_syslog_setting.h"

#include <sys/stat.h>
#include <syslog.h>

#include <memory>
#include <optional>
#include <utility>

#include "common/atomic_file.h"
#include "common/file_stamp.h"
#include "common/log_escape.h"
#include "common/regular_file.h"
#include "setting/client_settings.h"
#include "setting/kept_files.h"
#include "setting/settings_codec.h"
#include "setting/test_message_send.h"

namespace {

using yelt::common::EscapeForLog;

// No secret lives in the file; the client service may read it under another
// user.
constexpr mode_t kNewFileMode = 0644;

}  // namespace

struct YeltSyslogSetting::Impl {
    yelt::setting::ClientSettings settings;
    // The loaded file, so that members this store does not know are written
    // back as they were; shared with the process's kept files. Null when
    // nothing was loaded.
    std::shared_ptr<const yelt::setting::DecodedFile> loaded;
    // Set by a failed load: a save would then replace a file that could not
    // be read, and with it whatever the file held.
    bool loadFailed = false;
    // Of the last SendTestLogMsg; a load leaves it, as it tells of a send and
    // not of the file.
    SendFailure lastSendFailure;
};

YeltSyslogSetting::YeltSyslogSetting() : impl_(std::make_unique<Impl>()) {}
YeltSyslogSetting::~YeltSyslogSetting() = default;

int YeltSyslogSetting::SettingLoad(std::string path) {
    using yelt::common::FileStamp;
    yelt::setting::KeptFiles& kept = yelt::setting::KeptFiles::OfProcess();
    const struct timespec start = yelt::common::ReadStart();
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        if (std::shared_ptr<const yelt::setting::DecodedFile> file = kept.Find(path, FileStamp::Of(info))) {
            impl_->settings = file->settings;
            impl_->loaded = std::move(file);
            impl_->loadFailed = false;
            return 0;
        }
    }
    const yelt::common::RegularFile read = yelt::common::ReadRegularFile(path, yelt::setting::kMaxFileBytes);
    if (read.status == yelt::common::RegularFile::Status::kMissing) {
        // A fresh package: nothing saved yet.
        impl_->settings = {};
        impl_->loaded.reset();
        impl_->loadFailed = false;
        return 0;
    }
    if (!read.Ok()) {
        ::syslog(LOG_ERR, "syslog client settings: cannot load %s: %s", EscapeForLog(path).c_str(),
                 EscapeForLog(read.cause).c_str());
        impl_->loadFailed = true;
        return -1;
    }
    yelt::setting::DecodeResult decoded = yelt::setting::DecodeSettings(read.content);
    if (!decoded.ok) {
        ::syslog(LOG_ERR, "syslog client settings: cannot load %s: malformed: %s", EscapeForLog(path).c_str(),
                 EscapeForLog(decoded.cause).c_str());
        impl_->loadFailed = true;
        return -1;
    }
    auto file = std::make_shared<const yelt::setting::DecodedFile>(
        yelt::setting::DecodedFile{std::move(decoded.settings), std::move(decoded.document)});
    // The stamp is of the file that was opened; a change after the open
    // carries a later one.
    if (const FileStamp stamp = FileStamp::Of(read.info); yelt::common::Settled(stamp, start)) {
        kept.Keep(path, stamp, file);
    }
    impl_->settings = file->settings;
    impl_->loaded = std::move(file);
    impl_->loadFailed = false;
    return 0;
}

int YeltSyslogSetting::SettingSave(std::string path) {
    if (impl_->loadFailed) {
        ::syslog(LOG_ERR,
                 "syslog client settings: not saving %s: the last load failed, and "
                 "saving would replace what could not be read",
                 EscapeForLog(path).c_str());
        return -1;
    }
    const std::string text = yelt::setting::EncodeSettings(
        impl_->settings, impl_->loaded ? impl_->loaded->document : Json::Value(Json::nullValue));
    // A file that the load refuses would fail every later get and set, the
    // one that stops the client included: what the load would refuse is not
    // written, and the old file stays.
    if (const yelt::setting::DecodeResult check = yelt::setting::DecodeSettings(text); !check.ok) {
        ::syslog(LOG_ERR,
                 "syslog client settings: not saving %s: the settings would make a file "
                 "that cannot be loaded: %s",
                 EscapeForLog(path).c_str(), EscapeForLog(check.cause).c_str());
        return -1;
    }
    // A file that exists keeps its permission bits. After a failed directory
    // sync the new content is in place but not known to be durable: still a
    // failure.
    const yelt::common::ReplaceResult written = yelt::common::ReplaceFile(
        path, text, yelt::common::ReplaceMode{kNewFileMode, std::nullopt, yelt::common::KeepExisting::kMode});
    if (!written.Ok()) {
        ::syslog(LOG_ERR, "syslog client settings: cannot save %s: %s", EscapeForLog(path).c_str(),
                 EscapeForLog(yelt::common::DescribeFailure(written)).c_str());
        return -1;
    }
    return 0;
}

std::string YeltSyslogSetting::ServerGet() const { return impl_->settings.server; }
void YeltSyslogSetting::ServerSet(std::string server) { impl_->settings.server = std::move(server); }
int YeltSyslogSetting::PortGet() const { return impl_->settings.port; }
void YeltSyslogSetting::PortSet(int port) { impl_->settings.port = port; }
int YeltSyslogSetting::TransModeGet() const { return impl_->settings.transMode; }
void YeltSyslogSetting::TransModeSet(int mode) { impl_->settings.transMode = mode; }
int YeltSyslogSetting::SSLGet() const { return impl_->settings.ssl; }
void YeltSyslogSetting::SSLSet(int ssl) { impl_->settings.ssl = ssl; }
int YeltSyslogSetting::FormatGet() const { return impl_->settings.format; }
void YeltSyslogSetting::FormatSet(int format) { impl_->settings.format = format; }
std::string YeltSyslogSetting::SeverityStrGet() const { return impl_->settings.severities; }
void YeltSyslogSetting::SeverityStrSet(std::string severities) { impl_->settings.severities = std::move(severities); }
std::vector<std::string> YeltSyslogSetting::FacilityFilterGet() const { return impl_->settings.facilities; }
void YeltSyslogSetting::FacilityFilterSet(std::vector<std::string> facilities) {
    impl_->settings.facilities = std::move(facilities);
}
int YeltSyslogSetting::ServiceGet() const { return impl_->settings.service; }
void YeltSyslogSetting::ServiceSet(int service) { impl_->settings.service = service; }
std::string YeltSyslogSetting::CertPathGet() const { return impl_->settings.certPath; }
void YeltSyslogSetting::CertPathSet(std::string path) { impl_->settings.certPath = std::move(path); }

int YeltSyslogSetting::SendTestLogMsg() {
    return yelt::setting::SendTestMessage(impl_->settings, impl_->lastSendFailure);
}

const YeltSyslogSetting::SendFailure& YeltSyslogSetting::LastSendFailure() const { return impl_->lastSendFailure; }
