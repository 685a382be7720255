/*
 * Defines the C library's syslog entry points, which all hand their arguments to Record. Record
 * formats the text and appends it to one process-wide list guarded by gMutex. A SyslogCapture
 * holds only a start index into that list, so several can overlap.
 */
#include "support/syslog_capture.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>

namespace orvanel::test {
namespace {

std::mutex gMutex;
std::vector<LogLine> gLines;

void Record(int priority, const char* format, va_list args) {
    char buf[2048];
    // Cuts a text longer than 2047 bytes, and formats before taking the lock.
    vsnprintf(buf, sizeof buf, format, args);
    std::lock_guard lock(gMutex);
    gLines.push_back({priority, buf});
}

}  // namespace

std::vector<LogLine> CapturedLog() {
    std::lock_guard lock(gMutex);
    return gLines;
}

// Call it before making a SyslogCapture, not during its life: first_ is an index that clearing
// does not reset.
void ClearCapturedLog() {
    std::lock_guard lock(gMutex);
    gLines.clear();
}

SyslogCapture::SyslogCapture() {
    std::lock_guard lock(gMutex);
    first_ = gLines.size();
}

std::string SyslogCapture::Text() const {
    std::lock_guard lock(gMutex);
    std::string text;
    for (std::size_t i = first_; i < gLines.size(); ++i) {
        text += gLines[i].text + "\n";
    }
    return text;
}

}  // namespace orvanel::test

// The C library's names, plain and fortified.
extern "C" {

void vsyslog(int priority, const char* format, va_list args) { orvanel::test::Record(priority, format, args); }

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    orvanel::test::Record(priority, format, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int, const char* format, va_list args) {
    orvanel::test::Record(priority, format, args);
}

void __syslog_chk(int priority, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    orvanel::test::Record(priority, format, args);
    va_end(args);
}
}
