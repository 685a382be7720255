/*
 * Replaces the C library's syslog functions, plain and fortified, with versions that format each
 * message and append it to one mutex-guarded list. Tests read or clear that list, and nothing is
 * passed on to the real system log.
 */
#include "syslog_capture.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>

namespace yelt::syslog::testing {
namespace {

std::mutex gMutex;
std::vector<LogLine> gLines;

void Record(int priority, const char* format, va_list args) {
    char buf[2048];
    // Text past 2047 characters is cut off.
    vsnprintf(buf, sizeof buf, format, args);
    std::lock_guard lock(gMutex);
    gLines.push_back({priority, buf});
}

}  // namespace

std::vector<LogLine> CapturedLog() {
    std::lock_guard lock(gMutex);
    // The copy is made under the lock, so messages logged later do not change it.
    return gLines;
}

void ClearCapturedLog() {
    std::lock_guard lock(gMutex);
    gLines.clear();
}

}  // namespace yelt::syslog::testing

// The C library's names, plain and fortified.
extern "C" {

void vsyslog(int priority, const char* format, va_list args) {
    yelt::syslog::testing::Record(priority, format, args);
}

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    yelt::syslog::testing::Record(priority, format, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int, const char* format, va_list args) {
    yelt::syslog::testing::Record(priority, format, args);
}

void __syslog_chk(int priority, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    yelt::syslog::testing::Record(priority, format, args);
    va_end(args);
}
}
