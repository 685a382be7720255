/*
 * Keeps one decoded file per path in a map under a mutex. Results are shared pointers to const, so
 * one already handed out outlives the replacement or removal of its entry.
 */
#include "setting/kept_files.h"

#include <algorithm>
#include <utility>

namespace yelt::setting {

std::shared_ptr<const DecodedFile> KeptFiles::Find(const std::string& path, const common::FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(path);
    if (it == entries_.end() || !(it->second.stamp == stamp)) {
        return nullptr;
    }
    return it->second.file;
}

void KeptFiles::Keep(const std::string& path, const common::FileStamp& stamp, std::shared_ptr<const DecodedFile> file) {
    std::lock_guard lock(mutex_);
    // A path already present is replaced without removing another; a 17th path first drops the
    // entry stored longest ago, however recently it was found.
    if (entries_.size() >= kMaxPaths && entries_.find(path) == entries_.end()) {
        const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.kept < b.second.kept;
        });
        entries_.erase(oldest);
    }
    entries_[path] = Entry{stamp, std::move(file), ++keeps_};
}

KeptFiles& KeptFiles::OfProcess() {
    static KeptFiles files;
    return files;
}

}  // namespace yelt::setting
