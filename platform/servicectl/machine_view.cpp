#include "servicectl/machine_view.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "servicectl/mount_watch.h"

namespace yelt::servicectl {

namespace {

// Where a path lies in a mount table (/proc/PID/mountinfo): the device of
// the file system and the path within it, of the mount that covers the path
// (the longest mount point that is a prefix of it, the last one listed when
// mounts are stacked). Empty when the table cannot be read.
struct Place {
    std::string device;
    std::string inside;
    bool operator==(const Place&) const = default;
};

// Mount points escape space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&text](std::size_t at) { return text[at] >= '0' && text[at] <= '7'; };
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool Covers(const std::string& mountPoint, const std::string& path) {
    return mountPoint == "/" || path == mountPoint ||
           (path.compare(0, mountPoint.size(), mountPoint) == 0 && path[mountPoint.size()] == '/');
}

Place PlaceIn(const std::string& mountinfo, const std::string& path) {
    std::ifstream table(mountinfo);
    Place place;
    std::size_t longest = 0;
    bool found = false;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) {
            continue;
        }
        root = Unescape(root);
        mountPoint = Unescape(mountPoint);
        if (!Covers(mountPoint, path) || mountPoint.size() < longest) {
            continue;
        }
        longest = mountPoint.size();
        found = true;
        const std::string rest = mountPoint == "/" ? path : path.substr(mountPoint.size());
        place = Place{device, root == "/" ? rest : root + rest};
    }
    return found ? place : Place{};
}

// The mount tables are compared, since /proc/1/root is PID 1's to let in (a
// server without CAP_SYS_PTRACE may not look through it).
bool CompareTables(const std::string& path) {
    const Place own = PlaceIn("/proc/self/mountinfo", path);
    return !own.device.empty() && own == PlaceIn("/proc/1/mountinfo", path);
}

// The paths asked about are the definitions of a few jobs; a caller that
// asks about many starts over rather than growing the table.
constexpr std::size_t kMostPaths = 64;

struct Answers {
    std::mutex mutex;
    std::optional<MountWatch> watch;
    std::unordered_map<std::string, bool> samePath;
};

}  // namespace

bool MachineSeesSameFile(const std::string& path) {
    static Answers answers;
    std::lock_guard lock(answers.mutex);
    // Made at the first question, so that a process that moves to a private
    // namespace before it asks watches that one.
    if (!answers.watch) {
        answers.watch.emplace();
    } else if (answers.watch->Changed()) {
        answers.samePath.clear();
    }
    if (!answers.watch->Watching()) {
        return CompareTables(path);
    }
    if (const auto it = answers.samePath.find(path); it != answers.samePath.end()) {
        return it->second;
    }
    // Read after the poll: a change from here on marks the next one.
    const bool same = CompareTables(path);
    if (answers.samePath.size() >= kMostPaths) {
        answers.samePath.clear();
    }
    answers.samePath.emplace(path, same);
    return same;
}

}  // namespace yelt::servicectl
