#include "file_output.h"

#include <sys/stat.h>

#include "common/atomic_file.h"

namespace orvanel::webapi_call {

namespace {

namespace fs = yelt::fs;

mode_t CreationMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string WriteFileAtomically(const std::string& path, const std::string& data) {
    const fs::ReplaceResult result =
        fs::ReplaceFile(path, data, fs::ReplaceMode{CreationMode(), std::nullopt, fs::KeepExisting::kNothing});
    return fs::DescribeFailure(result);
}

}  // namespace orvanel::webapi_call
