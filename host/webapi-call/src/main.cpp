// webapi-call: calls one method of a web API module from the command line.
#include <unistd.h>

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "command_line.h"
#include "common/version_option.h"
#include "common/write_all.h"
#include "file_output.h"
#include "orvanel_host/answer_json.h"
#include "orvanel_host/host_error.h"
#include "orvanel_host/module.h"
#include "orvanel_host/package_lock.h"
#include "params_input.h"

namespace {

using orvanel::host::Answer;
using orvanel::host::Invocation;

// The help text lists these statuses for callers, so a change here needs one there.
constexpr int kExitSuccess = 0;
constexpr int kExitErrorAnswer = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWrite = 3;
constexpr int kExitLock = 4;

// Hands back the status it was given, so that a caller can report and return in one statement. A
// failed write to standard error is ignored; the status still tells the outcome.
int Complain(const std::string& message, int status) {
    std::string line = "webapi-call: " + message + "\n";
    yelt::common::WriteAll(STDERR_FILENO, line);
    return status;
}

int PrintLine(int fd, const std::string& line) {
    if (yelt::common::WriteAll(fd, line + "\n") != 0) {
        return kExitWrite;
    }
    return kExitSuccess;
}

// An error answer is delivered like a success, as a line on standard output; only the exit status,
// 1 instead of 0, differs.
int Deliver(const Invocation& invocation, const Answer& answer) {
    const std::string line = orvanel::host::AnswerLine(answer);
    if (answer.kind != Answer::Kind::kDownload) {
        if (PrintLine(STDOUT_FILENO, line) != kExitSuccess) {
            return Complain("cannot write the answer", kExitWrite);
        }
        return answer.kind == Answer::Kind::kSuccess ? kExitSuccess : kExitErrorAnswer;
    }
    if (invocation.output.empty()) {
        // The body owns standard output; the headers must not mix into it.
        if (yelt::common::WriteAll(STDOUT_FILENO, answer.body) != 0) {
            return Complain("cannot write the downloaded body", kExitWrite);
        }
        // A failure here gives status 3 without a message, since standard error is the very stream
        // that could not be written.
        return PrintLine(STDERR_FILENO, line);
    }
    // The file is replaced before the line is printed, so a line on standard output means that the
    // body is in place. If the printing then fails, the status is 3 although the file is already
    // new.
    std::string failure = orvanel::host::WriteFileAtomically(invocation.output, answer.body);
    if (!failure.empty()) {
        return Complain(failure, kExitWrite);
    }
    if (PrintLine(STDOUT_FILENO, line) != kExitSuccess) {
        return Complain("cannot write the answer", kExitWrite);
    }
    return kExitSuccess;
}

// The method's calls from all processes take turns on the package's lock,
// except those of a method that its module declares read-only, which run
// beside any call as the server runs them. The lock is given back before
// the answer is written, so that a reader slow to take the answer holds up
// no other call.
Answer InvokeLocked(const Invocation& invocation, const orvanel::host::Method& method, const Json::Value& params) {
    // A --lock-wait has no effect on this path.
    if (method.readOnly) {
        return orvanel::host::Invoke(method, params);
    }
    // Tests whether the option was given, not its value: an explicit 0 tries once, while no option
    // waits the default 200 s.
    const std::chrono::milliseconds wait =
        invocation.lockWait ? std::chrono::milliseconds(*invocation.lockWait) : orvanel::host::kPackageLockWait;
    // The name matters: an unnamed result would be destroyed, and the lock given back, before
    // Invoke ran. As a local it is held until the answer has been made, and let go as well when
    // Invoke throws.
    const auto lock = orvanel::host::PackageLock::Acquire(ORVANEL_PACKAGE_ROOT, wait);
    return orvanel::host::Invoke(method, params);
}

int Run(const Invocation& invocation, const Json::Value& params) {
    using orvanel::host::HostErrorCode;
    try {
        // Declared before method and so destroyed after it, the module outlasts the call into its
        // code and the delivery of the answer.
        orvanel::host::Module module = orvanel::host::Module::Load(invocation.module);
        auto method = module.Find(invocation.api, invocation.version, invocation.method);
        if (!method) {
            return Complain("no method " + invocation.api + " version " + std::to_string(invocation.version) + " " +
                                invocation.method + " in " + invocation.module,
                            kExitUsage);
        }
        return Deliver(invocation, InvokeLocked(invocation, *method, params));
    } catch (const orvanel::host::HostError& e) {
        // Only these two codes mean trouble with the lock and give 4; any other HostError, such as
        // a failed load, gives 2.
        const bool lock = e.code() == HostErrorCode::kPackageBusy || e.code() == HostErrorCode::kPackageLock;
        return Complain(e.what(), lock ? kExitLock : kExitUsage);
    } catch (const std::exception& e) {
        // An exception that is no HostError shares status 3 with a failed write.
        return Complain(std::string("failed: ") + e.what(), kExitWrite);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the parsing, which knows no version option and would refuse it as unknown.
    if (std::optional<int> status = yelt::common::AnswerVersion(argc, argv, "webapi-call")) {
        return *status;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = orvanel::host::ParseCommandLine(args);
    if (std::holds_alternative<orvanel::host::HelpWanted>(parsed)) {
        return yelt::common::WriteAll(STDOUT_FILENO, orvanel::host::HelpText()) == 0 ? kExitSuccess : kExitWrite;
    }
    if (auto* bad = std::get_if<orvanel::host::UsageError>(&parsed)) {
        return Complain(bad->message + " (see --help)", kExitUsage);
    }
    const Invocation& invocation = std::get<Invocation>(parsed);
    // The parameters are read before the module is loaded and the lock taken, so a slow standard
    // input holds up no other call and bad JSON is refused without running any of the module's
    // code.
    auto params = orvanel::host::ReadParams(invocation);
    if (auto* bad = std::get_if<orvanel::host::UsageError>(&params)) {
        return Complain(bad->message + " (see --help)", kExitUsage);
    }
    return Run(invocation, std::get<Json::Value>(params));
}
