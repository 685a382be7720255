// The settings files that this process has decoded, each kept with the stamp
// of the file it came from, so that a load of a file that has not changed
// since takes what was decoded instead of reading and parsing it again. The
// web API server loads the same file for every call from many threads; the
// store is shared by them all and guarded by a mutex.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/file_stamp.h"
#include "setting/client_settings.h"

namespace yelt::setting {

struct DecodedFile {
    ClientSettings settings;
    Json::Value document;  // the whole object, unknown members included
};

class KeptFiles {
public:
    // A process holds a few paths at most; past this many the oldest go.
    static constexpr std::size_t kMaxPaths = 16;

    // What was kept of the path under this stamp; nullptr when nothing was,
    // or under another stamp.
    std::shared_ptr<const DecodedFile> Find(const std::string& path, const common::FileStamp& stamp);
    // The caller has checked that the stamp is settled (common::Settled).
    void Keep(const std::string& path, const common::FileStamp& stamp, std::shared_ptr<const DecodedFile> file);

    static KeptFiles& OfProcess();

private:
    struct Entry {
        common::FileStamp stamp;
        std::shared_ptr<const DecodedFile> file;
        unsigned long long kept = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    unsigned long long keeps_ = 0;
};

}  // namespace yelt::setting
