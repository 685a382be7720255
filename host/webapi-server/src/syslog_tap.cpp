// The C library's syslog() in the server's program: every line that the
// server, a module or a platform library writes is shown to the log tap
// (log_tap.h) and then written as the C library writes it. It is part of the
// program alone, exported to the libraries loaded later (syslog_tap.list), so
// that a module's lines pass it too; the library orvanel_webapi_server has
// none, and the tests that catch the system log in process keep their own.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

#include <string>

#include "log_tap.h"

namespace {

using SyslogFunction = void (*)(int, const char*, ...);

SyslogFunction RealSyslog() {
    static const SyslogFunction real = reinterpret_cast<SyslogFunction>(dlsym(RTLD_NEXT, "syslog"));
    return real;
}

void Write(int priority, const char* format, va_list args) {
    // %m as the C library reads it: printf knows it too, from errno.
    char text[orvanel::host::kTappedLineBytes * 2];
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    std::string line;
    if (length >= static_cast<int>(sizeof text)) {
        line.resize(static_cast<std::size_t>(length) + 1);
        vsnprintf(line.data(), line.size(), format, args);
        line.resize(static_cast<std::size_t>(length));
    } else {
        line.assign(text, length < 0 ? 0 : static_cast<std::size_t>(length));
    }
    orvanel::host::TapLine(line);
    if (SyslogFunction real = RealSyslog()) {
        real(priority, "%s", line.c_str());
    }
}

}  // namespace

// The plain names and the fortified ones that _FORTIFY_SOURCE calls.
extern "C" {

void vsyslog(int priority, const char* format, va_list args) { Write(priority, format, args); }

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Write(priority, format, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int, const char* format, va_list args) { Write(priority, format, args); }

void __syslog_chk(int priority, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Write(priority, format, args);
    va_end(args);
}
}
