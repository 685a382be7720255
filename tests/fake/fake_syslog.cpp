// The system log, captured: the fake library, linked into the test program
// ahead of the C library, defines syslog and vsyslog (and the fortified
// entries) so that the module's calls land here. Each line is kept with its
// priority, formatted as the C library would, with %m expanded from the errno
// at the call.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "fake/fake_platform.h"

namespace fake = orvanel::test::fake;

namespace {

// The format with every %m replaced by the text of the error number, itself
// escaped so that the later formatting keeps it as it is.
std::string ExpandErrno(const char* format, int error) {
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out += "%%";
            ++p;
        } else if (p[0] == '%' && p[1] == 'm') {
            for (const char* e = strerror(error); *e != '\0'; ++e) {
                out += *e == '%' ? "%%" : std::string(1, *e);
            }
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

void Capture(int priority, const char* format, va_list ap) {
    const int error = errno;
    const std::string expanded = ExpandErrno(format == nullptr ? "" : format, error);
    va_list copy;
    va_copy(copy, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int size = vsnprintf(nullptr, 0, expanded.c_str(), copy);
    va_end(copy);
    std::vector<char> text(size > 0 ? static_cast<size_t>(size) + 1 : 1, '\0');
    if (size > 0) {
        vsnprintf(text.data(), text.size(), expanded.c_str(), ap);
    }
#pragma GCC diagnostic pop
    fake::recordSyslog(priority, std::string(text.data()));
    errno = error;
}

}  // namespace

extern "C" {

void syslog(int priority, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Capture(priority, format, ap);
    va_end(ap);
}

void vsyslog(int priority, const char* format, va_list ap) { Capture(priority, format, ap); }

void __syslog_chk(int priority, int, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Capture(priority, format, ap);
    va_end(ap);
}

void __vsyslog_chk(int priority, int, const char* format, va_list ap) { Capture(priority, format, ap); }

}  // extern "C"
