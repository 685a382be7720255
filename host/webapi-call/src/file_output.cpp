#include "file_output.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "common/atomic_file.h"

namespace orvanel::webapi_call {

namespace {

namespace fs = yelt::fs;

mode_t CreationMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// What failed, in the words of the step.
std::string Describe(const fs::ReplaceResult& result, const std::string& path) {
    const std::string& temp = result.tempPath;
    std::string what;
    switch (result.stage) {
        case fs::ReplaceStage::kCreateTemp: what = "cannot create a temporary file like " + temp; break;
        case fs::ReplaceStage::kChmod: what = "cannot set the mode of " + temp; break;
        case fs::ReplaceStage::kWrite: what = "cannot write " + temp; break;
        case fs::ReplaceStage::kFsync: what = "cannot sync " + temp; break;
        case fs::ReplaceStage::kClose: what = "cannot close " + temp; break;
        case fs::ReplaceStage::kRename: what = "cannot rename " + temp + " to " + path; break;
        case fs::ReplaceStage::kOpenDir:
        case fs::ReplaceStage::kFsyncDir: what = "cannot sync the directory " + result.directory; break;
        default: what = std::string("cannot replace (") + fs::StageText(result.stage) + ") " + path; break;
    }
    return what + ": " + std::strerror(result.error);
}

}  // namespace

std::string WriteFileAtomically(const std::string& path, const std::string& data) {
    if (std::filesystem::path(path).filename().empty()) {
        return "no file name in " + path;
    }
    const fs::ReplaceResult result =
        fs::ReplaceFile(path, data, fs::ReplaceMode{CreationMode(), std::nullopt, fs::KeepExisting::kNothing});
    return result.Ok() ? std::string() : Describe(result, path);
}

}  // namespace orvanel::webapi_call
