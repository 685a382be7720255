// The recording fake of the platform, as the contract tests of the module see
// it: every platform call the module makes is written to one call log, every
// result the module examines can be scripted, and the system log is captured.
// Reset() between tests brings everything back to the defaults below.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvanel::test::fake {

// What the setting store holds: what SettingLoad gives and what SettingSave
// wrote. The defaults are those of a fresh setting object.
struct StoredSetting {
    std::string server;
    int port = 514;
    int transMode = 1;
    int ssl = 0;
    int format = 0;
    std::string severity;
    std::vector<std::string> facilities;
    int service = 0;

    bool operator==(const StoredSetting&) const = default;
};

struct ScriptedError {
    int code = 0;
    std::string file;
    int line = 0;
};

// Results of the platform calls. An empty optional forwards the call to the
// real platform library, which then has its real effect.
struct Script {
    // Setting store.
    int settingLoadResult = 0;
    int settingSaveResult = 0;
    int sendTestResult = 0;

    // Service control.
    int running = 0;
    int jobStopResult = 0;
    int jobStartResult = 0;

    // Host lookup: the number of addresses found.
    int lookupResult = 1;

    // Event logger.
    int logEventResult = 0;
    bool logEventThrows = false;  // the event logger throws std::runtime_error

    // Platform C library.
    std::optional<int> fileExistResult;
    bool hashAllocNull = false;
    std::optional<int> fileSetKeysResult;
    std::optional<int> isUTF8Result;
    std::optional<int> bomStripResult;
    std::optional<int> mkdirPResult;
    std::optional<int> trimResult;
    // YLIBCExecl results by program path.
    std::vector<std::pair<std::string, int>> execlResults;
    // YLIBCPopen: null, or a stream of this text instead of the program's output.
    bool popenNull = false;
    std::optional<std::string> popenOutput;
    // YLIBCExec result; the error getters then give `execError` when it is set.
    std::optional<int> execResult;
    std::optional<ScriptedError> execError;
};

struct SyslogLine {
    int priority = 0;
    std::string text;
};

// Clears the call log, the captured system log and the script, and puts the
// default setting into the store.
void Reset();

Script& script();
StoredSetting& stored();
// Number of successful SettingSave calls since Reset.
int saveCount();

const std::vector<std::string>& calls();
// The calls whose text starts with one of the prefixes, in order.
std::vector<std::string> callsMatching(const std::vector<std::string>& prefixes);

const std::vector<SyslogLine>& syslogLines();

// Used by the fake's own parts.
void record(std::string call);
void recordSyslog(int priority, std::string text);

}  // namespace orvanel::test::fake
