#include "servicectl/kept_pid_file.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "common/file_stamp.h"

namespace yelt::servicectl {

namespace {

using common::FileStamp;

struct KeptRead {
    FileStamp directory;
    std::optional<FileStamp> file;  // none: the file was missing
    std::optional<PidRecord> record;
};

struct KeptReads {
    // A process looks at a few jobs at most; past this many they are all
    // forgotten.
    static constexpr std::size_t kMaxPaths = 16;
    std::mutex mutex;
    std::map<std::string, KeptRead> reads;
};

KeptReads& Kept() {
    static KeptReads kept;
    return kept;
}

std::optional<FileStamp> StampOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileStamp::Of(info);
}

}  // namespace

std::optional<PidRecord> ReadKeptPidFile(const std::string& path, const std::string& directory) {
    const struct timespec start = common::ReadStart();
    const std::optional<FileStamp> directoryStamp = StampOf(directory);
    if (!directoryStamp) {
        return ReadPidFile(path);
    }
    KeptReads& kept = Kept();
    std::optional<KeptRead> known;
    {
        std::lock_guard lock(kept.mutex);
        if (auto it = kept.reads.find(path); it != kept.reads.end() && it->second.directory == *directoryStamp) {
            known = it->second;
        }
    }
    if (known && !known->file) {
        return std::nullopt;
    }
    const std::optional<FileStamp> fileStamp = StampOf(path);
    if (known && fileStamp && *fileStamp == *known->file) {
        return known->record;
    }
    // Read after both stamps were taken: a change meanwhile carries other
    // stamps, and the next call reads again.
    const std::optional<PidRecord> record = ReadPidFile(path);
    if (common::Settled(*directoryStamp, start) && (!fileStamp || common::Settled(*fileStamp, start))) {
        std::lock_guard lock(kept.mutex);
        if (kept.reads.size() >= KeptReads::kMaxPaths && kept.reads.find(path) == kept.reads.end()) {
            kept.reads.clear();
        }
        kept.reads[path] = KeptRead{*directoryStamp, fileStamp, record};
    }
    return record;
}

}  // namespace yelt::servicectl
