// Errors of the host itself, as opposed to the error answers of a module.
#pragma once

#include <stdexcept>
#include <string>

namespace orvanel::host {

// Codes with which the host answers on a module's behalf. They lie below the
// module's own codes (120 and 5000 upwards) so that the two never meet.
enum class HostErrorCode : int {
    // A check function or handler let an exception out.
    kInternal = 100,
    // The response was left with neither success nor error, its output still on
    // (a download that failed before it started), or a check refused without
    // setting an error.
    kNoAnswer = 101,
    // The response's output was switched off but no file reached the sink.
    kNoDownload = 102,
    // No handler row, or no check row, for the API name, version and method.
    kNoSuchMethod = 103,
    // The module could not be loaded (the dynamic loader's message says why).
    kModuleLoad = 104,
    // The module lacks GetAPITable or GetAPICheckTable, or one returned null.
    kModuleSymbols = 105,
    // Another call held the package's lock for all of the wait.
    kPackageBusy = 106,
    // The package's lock file could not be made, opened or locked.
    kPackageLock = 107,
};

constexpr int ToInt(HostErrorCode code) { return static_cast<int>(code); }

class HostError : public std::runtime_error {
public:
    HostError(HostErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    HostErrorCode code() const { return code_; }

private:
    HostErrorCode code_;
};

}  // namespace orvanel::host
