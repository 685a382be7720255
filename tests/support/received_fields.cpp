/*
 * Parses the lines a receiver wrote into ReceivedFields. ReceivedLines reads the whole file anew
 * on each call, and WaitForReceived repeats that until enough lines match or the time is up.
 */
#include "support/received_fields.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace orvanel::test {

std::vector<ReceivedFields> ReceivedLines(const std::filesystem::path& file, const std::string& token) {
    std::vector<ReceivedFields> found;
    // A file that does not exist yet gives an empty result, so polling may begin before the
    // receiver has written anything.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(token) == std::string::npos) {
            continue;
        }
        ReceivedFields& f = found.emplace_back();
        std::istringstream fields(line);
        std::getline(fields, f.host, '|');
        std::getline(fields, f.appName, '|');
        std::getline(fields, f.severity, '|');
        std::getline(fields, f.facility, '|');
        // Read without a separator, so a message such as "a|b" keeps its bar.
        std::getline(fields, f.msg);
    }
    return found;
}

std::vector<ReceivedFields> WaitForReceived(const std::filesystem::path& file, const std::string& token, size_t count,
                                            std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        std::vector<ReceivedFields> lines = ReceivedLines(file, token);
        // Checked after the read, so even a bound of zero gets one look at the file.
        if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) {
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string QuotedPath(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

}  // namespace orvanel::test
