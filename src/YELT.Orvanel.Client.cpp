// The remote syslog client module of the Orvanel log package: get, set and test
// of the client settings, and upload and download of CA certificates.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "platform/logger.h"
#include "platform/netlookup.h"
#include "platform/servicectl.h"
#include "platform/webapi.h"
#include "platform/webapi_module.h"
#include "platform/yelt_syslog_setting.h"
#include "platform/ylibc.h"

#define MODULE_EXPORT __attribute__((visibility("default")))

// Log lines name the module, not the build path of its source file.
#define LogError(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, kSourceName, __LINE__, ##__VA_ARGS__)

namespace {

constexpr char kSourceName[] = "YELT.Orvanel.Client";

constexpr char kApiClient[] = "YELT.Orvanel.Client";
constexpr char kApiClientCA[] = "YELT.Orvanel.Client.CA";

constexpr char kClientConf[] = "/var/packages/Orvanel/target/service/conf/client.conf";
constexpr char kEnableServices[] = "/var/packages/Orvanel/target/service/conf/enable_services";
constexpr char kEnableServicesLine[] = "%s=\"%s\"\n";
constexpr char kClientJob[] = "pkg-Orvanel-client";
constexpr char kServiceLabel[] = "Log sending";

constexpr char kClientKeysDir[] = "/var/packages/Orvanel/target/service/conf/client_keys/";
constexpr char kClientCA[] = "/var/packages/Orvanel/target/service/conf/client_keys/ca.crt";
constexpr char kClientHashLink[] = "/var/packages/Orvanel/target/service/conf/client_keys/%s.0";
// The copy is made here, beside the installed certificate, so that the rename
// over it stays within one file system.
constexpr char kClientCATemp[] = "/var/packages/Orvanel/target/service/conf/client_keys/.ca.crt.tmp";
constexpr mode_t kClientCAMode = 0644;

constexpr char kKeysDir[] = "/var/packages/Orvanel/target/service/conf/keys";
constexpr char kKeysCA[] = "/var/packages/Orvanel/target/service/conf/keys/ca.crt";
constexpr char kCertScript[] = "/var/packages/Orvanel/target/service/scripts/cert/mkcert.sh";

constexpr char kCp[] = "/bin/cp";
constexpr char kLn[] = "/bin/ln";
constexpr char kOpenssl[] = "/usr/bin/openssl";
constexpr int kExecOptions = 187;

constexpr int kBufSize = 256;
constexpr int kLookupMax = 20;
constexpr int kHashSize = 1024;

constexpr int kErrParam = 120;
constexpr int kErrConfig = 5001;
constexpr int kErrStart = 5002;
constexpr int kErrStop = 5003;
constexpr int kErrTest = 5005;
constexpr int kErrNoCA = 5006;
constexpr int kErrBadCA = 5007;
constexpr int kErrPort = 5009;

// ---------------------------------------------------------------------------
// Application filter names: the API key of the interface and the facility name
// of the setting store. Built when the library is loaded, destroyed when it is
// unloaded; only read in between.

struct AppFilter {
    std::string apiKey;
    std::string facility;
};

const AppFilter AppFilterTable[] = {
    {"norvel", "Norvel"},
    {"tessik", "Tessik"},
    {"qrp", "QrpStreamCarry"},
    {"bramhold", "BramHold"},
    {"smeb", "WynStreamDepot"},
    {"ovk", "MarStreamDepot"},
    {"quelvex", "Quelvex"},
    {"tarnlift", "TarnLift"},
    {"hollet", "Hollet"},
    {"farhollet", "FarworkHollet"},
    {"pqz", "PQZ"},
};

std::vector<std::string> AppFilterToFacilities(const Json::Value& appFilter) {
    std::vector<std::string> facilities;
    for (const AppFilter& row : AppFilterTable) {
        if (appFilter[row.apiKey].asBool()) {
            facilities.push_back(row.facility);
        }
    }
    return facilities;
}

std::string FacilityToAppKey(const std::string& facilityName) {
    for (const AppFilter& row : AppFilterTable) {
        if (row.facility == facilityName) {
            return row.apiKey;
        }
    }
    return std::string();
}

// ---------------------------------------------------------------------------
// Request validation for set and test.

enum ParamKind { kBoolParam, kStringParam, kIntParam };

struct ParamRule {
    const char* name;
    ParamKind kind;
    YELT::PARAM_NECESSITY necessity;
    const char* allowed;  // JSON array text of the allowed values, or null for any
};

constexpr char kProtocolList[] = "[\"udp\", \"tcp\"]";
constexpr char kFormatList[] = "[\"bsd\", \"ietf\"]";

// The settings of a set request, in the order in which they are fetched and
// examined. A test request carries the same but "level_filter", the last row.
const ParamRule kSettingRules[] = {
    {"enable", kBoolParam, YELT::PARAM_REQUIRED, nullptr},
    {"server", kStringParam, YELT::PARAM_OPTIONAL, nullptr},
    {"port", kIntParam, YELT::PARAM_OPTIONAL, nullptr},
    {"protocol", kStringParam, YELT::PARAM_OPTIONAL, kProtocolList},
    {"ssl", kBoolParam, YELT::PARAM_OPTIONAL, nullptr},
    {"format", kStringParam, YELT::PARAM_OPTIONAL, kFormatList},
    {"level_filter", kStringParam, YELT::PARAM_OPTIONAL, nullptr},
};

constexpr int kSetRuleCount = static_cast<int>(sizeof kSettingRules / sizeof kSettingRules[0]);
constexpr int kTestRuleCount = kSetRuleCount - 1;

void RefuseParam(YELT::APIResponse* response, const char* name, const char* reason) {
    Json::Value data;
    data["name"] = name;
    data["reason"] = reason;
    response->SetError(kErrParam, data);
}

// Every parameter is fetched before the first is examined; the first invalid
// one is refused, and only then are the values tested against their lists, in
// table order.
bool CheckParams(int count, YELT::APIRequest* request, YELT::APIResponse* response) {
    const ParamRule* rules = kSettingRules;
    YELT::APIParameter<bool> bools[kSetRuleCount];
    YELT::APIParameter<std::string> strings[kSetRuleCount];
    YELT::APIParameter<int> ints[kSetRuleCount];
    bool set[kSetRuleCount] = {};
    bool invalid[kSetRuleCount] = {};

    for (int i = 0; i < count; ++i) {
        const ParamRule& rule = rules[i];
        switch (rule.kind) {
        case kBoolParam:
            bools[i] = request->GetAndCheckBool(rule.name, rule.necessity, nullptr);
            set[i] = bools[i].IsSet();
            invalid[i] = bools[i].IsInvalid();
            break;
        case kStringParam:
            strings[i] = request->GetAndCheckString(rule.name, rule.necessity, nullptr);
            set[i] = strings[i].IsSet();
            invalid[i] = strings[i].IsInvalid();
            break;
        case kIntParam:
            ints[i] = request->GetAndCheckInt(rule.name, rule.necessity, nullptr);
            set[i] = ints[i].IsSet();
            invalid[i] = ints[i].IsInvalid();
            break;
        }
    }

    for (int i = 0; i < count; ++i) {
        if (invalid[i]) {
            RefuseParam(response, rules[i].name, set[i] ? "type" : "required");
            return false;
        }
    }

    for (int i = 0; i < count; ++i) {
        if (rules[i].allowed == nullptr || !set[i]) {
            continue;
        }
        const Json::Value list = YELT::WebAPIUtil::ParseJson(rules[i].allowed);
        if (!YELT::APIValidator::IsBelong(strings[i], list)) {
            RefuseParam(response, rules[i].name, "condition");
            return false;
        }
    }
    return true;
}

bool AlwaysAllowCheck(YELT::APIRequest*, YELT::APIResponse*) { return true; }

bool ClientSetCheck(YELT::APIRequest* request, YELT::APIResponse* response) {
    return CheckParams(kSetRuleCount, request, response);
}

bool ClientTestCheck(YELT::APIRequest* request, YELT::APIResponse* response) {
    return CheckParams(kTestRuleCount, request, response);
}

// ---------------------------------------------------------------------------
// Reading the client settings.

void ClientGet(YELT::APIRequest*, YELT::APIResponse* response) {
    YeltSyslogSetting setting;

    if (setting.SettingLoad(kClientConf) < 0) {
        LogError("Fail to load syslog client configuration");
        response->SetError(kErrConfig, Json::Value());
        return;
    }

    Json::Value data;
    data["enable"] = YLIBServicectlIsJobRunning(kClientJob, 0) != 0;
    data["server"] = setting.ServerGet();
    data["port"] = setting.PortGet();
    data["protocol"] = setting.TransModeGet() == 0 ? "tcp" : "udp";
    data["ssl"] = setting.SSLGet() != 0;
    data["format"] = setting.FormatGet() == 1 ? "ietf" : "bsd";
    data["level_filter"] = setting.SeverityStrGet();

    Json::Value appFilter(Json::objectValue);
    for (const AppFilter& row : AppFilterTable) {
        appFilter[row.apiKey] = false;
    }
    for (const std::string& facility : setting.FacilityFilterGet()) {
        if (facility.empty()) {
            continue;
        }
        appFilter[FacilityToAppKey(facility)] = true;
    }
    data["app_filter"] = appFilter;

    response->SetSuccess(data);
}

// ---------------------------------------------------------------------------
// Writing the client settings.

int checkCAContent(const char* path);

// Everything of the set method between reading the request and answering it.
// Returns 0 or the error code; *hash is left for the caller to free.
int ApplyClientSettings(YELT::APIRequest* request, YeltSyslogSetting& setting, Logger& logger, YLIBCSzHash** hash) {
    const bool enable = request->GetParam("enable", Json::Value()).asBool();
    const std::string server = request->GetParam("server", Json::Value()).asString();
    const int port = request->GetParam("port", Json::Value()).asInt();
    const std::string protocol = request->GetParam("protocol", Json::Value()).asString();
    const bool ssl = request->GetParam("ssl", Json::Value()).asBool();
    const std::string format = request->GetParam("format", Json::Value()).asString();
    const std::string levelFilter = request->GetParam("level_filter", Json::Value()).asString();
    const Json::Value appFilter = request->GetParam("app_filter", Json::Value());

    const std::vector<std::string> facilities = AppFilterToFacilities(appFilter);

    // The port and the CA certificate are tested before the configuration is
    // loaded, so that a request refused by them changes nothing.
    if (port < 0 || port > 65535) {
        return kErrPort;
    }
    if (ssl) {
        if (!YLIBCFileExist(kClientCA)) {
            return kErrNoCA;
        }
        if (checkCAContent(kClientCA) != 0) {
            return kErrBadCA;
        }
    }

    if (setting.SettingLoad(kClientConf) < 0) {
        LogError("Fail to get syslog client setting");
        return kErrConfig;
    }
    const int wasEnabled = setting.ServiceGet();
    setting.ServiceSet(enable ? 1 : 0);
    if (setting.ServiceGet()) {
        setting.ServerSet(server);
        setting.PortSet(port);
        setting.TransModeSet(protocol == "tcp" ? 0 : 1);
        setting.FormatSet(format == "ietf" ? 1 : 0);
        setting.SSLSet(ssl ? 1 : 0);
        setting.SeverityStrSet(levelFilter);
        setting.FacilityFilterSet(facilities);
    }
    if (setting.SettingSave(kClientConf) < 0) {
        LogError("Fail to write syslog client setting");
        return kErrConfig;
    }

    // Stopped on every save, so that an enabled client restarts with what was
    // just saved.
    if (YLIBServicectlJobStop(kClientJob) < 0) {
        LogError("Fail to stop syslog client service");
        return kErrStop;
    }

    *hash = YLIBCSzHashAlloc(kHashSize);
    if (*hash == nullptr) {
        return kErrConfig;
    }

    if (setting.ServiceGet()) {
        if (YLIBServicectlJobStart(kClientJob) < 0) {
            LogError("Fail to start syslog client service");
            return kErrStart;
        }
        YLIBCSzHashSetValue(hash, kClientJob, "yes");
        if (YLIBCFileSetKeys(kEnableServices, *hash, 0, kEnableServicesLine) < 0) {
            return kErrConfig;
        }
        if (!wasEnabled) {
            logger.LogAddServStart(kServiceLabel);
        }
    } else {
        YLIBCSzHashSetValue(hash, kClientJob, "no");
        if (YLIBCFileSetKeys(kEnableServices, *hash, 0, kEnableServicesLine) < 0) {
            return kErrConfig;
        }
        logger.LogAddServStop(kServiceLabel);
    }
    return 0;
}

void ClientSet(YELT::APIRequest* request, YELT::APIResponse* response) {
    YeltSyslogSetting setting;
    Logger logger;
    YLIBCSzHash* hash = nullptr;
    // The hash is released on every way out, an exception from the event
    // logger included; on a normal return it is released before the answer.
    std::unique_ptr<YLIBCSzHash*, void (*)(YLIBCSzHash**)> hashGuard(
        &hash, [](YLIBCSzHash** held) { YLIBCSzHashFree(*held); });

    const int code = ApplyClientSettings(request, setting, logger, &hash);

    hashGuard.reset();
    if (code == 0) {
        response->SetSuccess(Json::Value());
    } else {
        response->SetError(code, Json::Value());
    }
}

// ---------------------------------------------------------------------------
// Sending a test message.

// The server is judged by how the request says it is given; a name must
// resolve. 0 or the error code.
int SendTestMessage(YELT::APIRequest* request, YeltSyslogSetting& setting) {
    const std::string server = request->GetParam("server", Json::Value()).asString();
    const int port = request->GetParam("port", Json::Value()).asInt();
    const std::string protocol = request->GetParam("protocol", Json::Value()).asString();
    const bool ssl = request->GetParam("ssl", Json::Value()).asBool();
    const std::string format = request->GetParam("format", Json::Value()).asString();
    const std::string serverType = request->GetParam("server_type", Json::Value()).asString();

    if (serverType == "name" || serverType == "fqdn") {
        YELTNetIP addresses[kLookupMax];
        if (YELTNetLookupIP(server.c_str(), addresses, kLookupMax, 0) <= 0) {
            return kErrTest;
        }
    } else if (serverType != "ip") {
        return kErrTest;
    }

    setting.ServerSet(server);
    setting.PortSet(port);
    setting.TransModeSet(protocol == "tcp" ? 0 : 1);
    setting.SSLSet(ssl ? 1 : 0);
    setting.FormatSet(format == "ietf" ? 1 : 0);
    setting.CertPathSet(kClientKeysDir);
    if (setting.SendTestLogMsg() < 0) {
        LogError("Fail to send test log to remote server.");
        return kErrTest;
    }
    return 0;
}

void ClientTest(YELT::APIRequest* request, YELT::APIResponse* response) {
    YeltSyslogSetting setting;

    const int code = SendTestMessage(request, setting);

    if (code == 0) {
        response->SetSuccess(Json::Value());
    } else {
        response->SetError(code, Json::Value());
    }
}

// ---------------------------------------------------------------------------
// CA certificate upload.

// 0 when the first line of the file is UTF-8 and names a CERTIFICATE; a
// byte-order mark is stripped from the file then.
int checkCAContent(const char* path) {
    FILE* file = fopen(path, "r");
    if (file == nullptr) {
        LogError("Open CA file failed");
        return -1;
    }

    char* line = nullptr;
    size_t capacity = 0;
    int result = -1;
    if (getdelim(&line, &capacity, '\n', file) <= 0) {
        LogError("Read CA file failed");
    } else if (!YLIBCUnicodeIsUTF8(line)) {
        result = -1;
    } else if (strstr(line, "CERTIFICATE") == nullptr) {
        result = -1;
    } else if (YLIBCFileUTF8BomStrip(path) != 0) {
        LogError("Failed to strip utf8 BOM");
    } else {
        result = 0;
    }

    free(line);
    fclose(file);
    return result;
}

// The subject-name hash of the certificate, as openssl prints it, trimmed.
int getCAHash(const char* path, char* hash) {
    memset(hash, 0, kBufSize);

    FILE* output = YLIBCPopen(kOpenssl, "r", "x509", "-noout", "-hash", "-in", path, nullptr);
    if (output == nullptr) {
        LogError("Command failed: %s x509 -noout -hash -in '%s'", kOpenssl, path);
        return -1;
    }

    char* line = nullptr;
    size_t capacity = 0;
    int result = -1;
    if (getdelim(&line, &capacity, '\n', output) <= 0) {
        LogError("Get md5 failed");
    } else {
        snprintf(hash, kBufSize, "%s", line);
        if (YLIBCStrTrimSpace(hash, hash) < 0) {
            LogError("Fail to trim space");
        } else {
            result = 0;
        }
    }

    free(line);
    YLIBCPclose(output);
    return result;
}

// Writes what has been written to the file at `path` (a file or a directory)
// through to the disk; 0 or -1.
int SyncPath(const char* path, int flags) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
    if (fd < 0) {
        return -1;
    }
    const int synced = fsync(fd);
    const int closed = close(fd);
    return synced == 0 && closed == 0 ? 0 : -1;
}

// Installs the uploaded file as the client's CA certificate: copied to a
// temporary file beside the installed one, made durable and renamed over it.
// A copy that fails part-way (a full disk) then leaves the old certificate
// whole and no temporary file, and a symbolic link at the installed path is
// replaced rather than written through. 0 or -1.
int CopyClientCA(const char* source) {
    // One fixed name: calls of the package run one at a time, and whatever a
    // killed upload left there (a part of a copy, or a link put in its place)
    // is removed rather than written through or left to pile up.
    const char* temp = kClientCATemp;
    unlink(temp);
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kClientCAMode);
    if (fd < 0) {
        return -1;
    }
    // The certificate is public, whatever the umask: it is read by whoever
    // checks the remote server.
    const int moded = fchmod(fd, kClientCAMode);
    const int closed = close(fd);
    if (moded != 0 || closed != 0) {
        unlink(temp);
        return -1;
    }

    // "--" keeps an uploaded path that starts with '-' from being read as an option.
    if (YLIBCExecl(kCp, kExecOptions, "--", source, temp, nullptr) < 0 || SyncPath(temp, 0) != 0 ||
        rename(temp, kClientCA) != 0) {
        unlink(temp);
        return -1;
    }
    // The rename itself lasts only once the directory is on the disk; until
    // then a crash could bring back the old certificate under the new link.
    return SyncPath(kClientKeysDir, O_DIRECTORY);
}

// Everything of the upload between reading the request and answering it.
// 0 or the error code.
int InstallClientCA(const std::string& uploaded) {
    // A path that does not fit the buffer, or that a NUL byte would cut, names
    // another file than the one uploaded: it is refused as one that cannot be
    // opened, before anything is touched.
    if (uploaded.size() >= static_cast<size_t>(kBufSize) || uploaded.find('\0') != std::string::npos) {
        LogError("Open CA file failed");
        LogError("ProcessJsonReq: checkCAContent failed");
        return kErrBadCA;
    }
    char source[kBufSize];
    snprintf(source, sizeof source, "%s", uploaded.c_str());

    if (checkCAContent(source) != 0) {
        LogError("ProcessJsonReq: checkCAContent failed");
        return kErrBadCA;
    }

    if (YELTFSMkdirP(kClientKeysDir, 0, 0, -1, -1, 0755) < 0) {
        LogError("CA YELTFSMkdirP command failed: '%s'", kClientKeysDir);
        return kErrConfig;
    }

    if (CopyClientCA(source) != 0) {
        LogError("CA copy command failed: /bin/cp '%s' '%s'", source, kClientCA);
        return kErrConfig;
    }

    char hash[kBufSize];
    if (getCAHash(source, hash) != 0) {
        LogError("get md5 failed crt=%s", source);
        return kErrBadCA;
    }

    char link[kBufSize];
    memset(link, 0, sizeof link);
    // The buffer bounds the link path like every path of the upload; openssl
    // prints eight hexadecimal digits, far below it.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
    snprintf(link, sizeof link, kClientHashLink, hash);
#pragma GCC diagnostic pop
    unlink(link);

    if (YLIBCExecl(kLn, kExecOptions, "-s", kClientCA, link, nullptr) < 0) {
        LogError("CA link command failed: /bin/ln -s '%s' '%s'", kClientCA, link);
        return kErrConfig;
    }
    return 0;
}

void CAUpload(YELT::APIRequest* request, YELT::APIResponse* response) {
    const std::string uploaded = request->GetParam("upload_crt_tmp", Json::Value()).asString();

    const int code = InstallClientCA(uploaded);

    if (code == 0) {
        response->SetSuccess(request->GetParam("", Json::Value()));
    } else {
        response->SetError(code, Json::Value());
    }
}

// ---------------------------------------------------------------------------
// CA certificate download.

// The package's CA certificate exists, made by the certificate script if it
// was missing; -1 when it could not be made.
int EnsurePackageCA() {
    if (access(kKeysCA, F_OK) == 0) {
        return 0;
    }
    if (mkdir(kKeysDir, 0700) != 0 && errno != EEXIST) {
        LogError("failed to mkdir %s [%m]", kKeysDir);
        return -1;
    }
    if (YLIBCExec(kCertScript, kKeysDir, nullptr, nullptr, nullptr) != 0) {
        const int error = YLIBCErrGet();
        const char* file = YLIBCErrorGetFile();
        const int line = YLIBCErrorGetLine();
        LogError("failed to generate ca[0x%04X %s:%d]", error, file, line);
        return -1;
    }
    return 0;
}

void CADownload(YELT::APIRequest*, YELT::APIResponse* response) {
    YELT::APIDownload download;
    std::string disposition = "attachment; filename=";

    if (EnsurePackageCA() != 0) {
        // The response is left as it was: the framework answers for it.
        LogError("Fail to generate CA file");
        return;
    }

    response->SetEnableOutput(false);
    disposition += "\"ca.crt\"";
    download.SetHeader("content-disposition", disposition);
    download.Output(kKeysCA);
}

// ---------------------------------------------------------------------------
// Dispatch tables.

const ApiEntry kApiTable[] = {
    {kApiClient, 1, "get", ClientGet},         {kApiClient, 1, "set", ClientSet},
    {kApiClient, 1, "test", ClientTest},       {kApiClientCA, 1, "upload", CAUpload},
    {kApiClientCA, 1, "download", CADownload}, {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" {

MODULE_EXPORT extern const ApiCheckEntry gCheckTable[6];

const ApiCheckEntry gCheckTable[6] = {
    {kApiClient, 1, "test", ClientTestCheck, nullptr, nullptr},
    {kApiClient, 1, "set", ClientSetCheck, nullptr, nullptr},
    {kApiClient, 1, "get", AlwaysAllowCheck, nullptr, nullptr},
    {kApiClientCA, 1, "download", AlwaysAllowCheck, nullptr, nullptr},
    {kApiClientCA, 1, "upload", AlwaysAllowCheck, nullptr, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

MODULE_EXPORT const ApiEntry* GetAPITable() { return kApiTable; }

MODULE_EXPORT const ApiCheckEntry* GetAPICheckTable() { return gCheckTable; }

}  // extern "C"
