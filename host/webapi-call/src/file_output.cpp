/*
 * Writes data to a file through ReplaceFile, with the mode an ordinary creation would give, and
 * returns any failure as text.
 */
#include "file_output.h"

#include <sys/stat.h>

#include "common/atomic_file.h"

namespace orvanel::host {

namespace {

namespace common = yelt::common;

// umask tells the old mask only while setting a new one, so it is set to 0 and put back. A mask of
// 022 gives 0644.
mode_t CreationMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string WriteFileAtomically(const std::string& path, const std::string& data) {
    const common::ReplaceResult result = common::ReplaceFile(
        path, data, common::ReplaceMode{CreationMode(), std::nullopt, common::KeepExisting::kNothing});
    return common::DescribeFailure(result);
}

}  // namespace orvanel::host
