// Service control, host lookup and the event logger, each answering as
// scripted.
#include <stdio.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "fake/fake_platform.h"
#include "fake/fake_record.h"
#include "platform/logger.h"
#include "platform/netlookup.h"
#include "platform/servicectl.h"

namespace fake = orvanel::test::fake;

extern "C" {

int YLIBServicectlIsJobRunning(const char* job, int flags) {
    fake::Record("YLIBServicectlIsJobRunning", job, flags);
    // The job name and flags are logged but do not affect the answer.
    return fake::script().running;
}

int YLIBServicectlJobStart(const char* job) {
    fake::Record("YLIBServicectlJobStart", job);
    // Starting or stopping a job leaves script().running as it was, so a later
    // YLIBServicectlIsJobRunning still gives the scripted value.
    return fake::script().jobStartResult;
}

int YLIBServicectlJobStop(const char* job) {
    fake::Record("YLIBServicectlJobStop", job);
    return fake::script().jobStopResult;
}

// The out area is filled with loopback addresses up to the scripted count.
int YELTNetLookupIP(const char* host, YELTNetIP* out, int max, int flags) {
    fake::Record("YELTNetLookupIP", host, max, flags);
    const int found = fake::script().lookupResult;
    // With a scripted 3 and a max of 2, two entries are filled and 3 is returned; zero or a
    // negative result fills none.
    for (int i = 0; i < std::min(found, max); ++i) {
        out[i].family = AF_INET;
        snprintf(out[i].addr, sizeof out[i].addr, "%s", "127.0.0.1");
    }
    return found;
}

}  // extern "C"

namespace {

// Called after Record, so a call that throws is still in the log, and logEventResult is then not
// read.
void ThrowIfScripted() {
    if (fake::script().logEventThrows) {
        throw std::runtime_error("event logger failed");
    }
}

}  // namespace

// Construction and destruction are logged too, which shows where among the other calls a Logger
// lived.
Logger::Logger() { fake::Record("Logger"); }
Logger::~Logger() { fake::Record("~Logger"); }

int Logger::LogAddServStart(const std::string& service) {
    fake::Record("LogAddServStart", service);
    ThrowIfScripted();
    return fake::script().logEventResult;
}

int Logger::LogAddServStop(const std::string& service) {
    fake::Record("LogAddServStop", service);
    ThrowIfScripted();
    return fake::script().logEventResult;
}
