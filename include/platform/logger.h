// The event logger: service start and stop events of the package, in the
// system log and in the package's event file.
#pragma once

#include <string>

class Logger {
public:
    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // < 0 when the event could not be recorded.
    int LogAddServStart(const std::string& service);
    int LogAddServStop(const std::string& service);
};
