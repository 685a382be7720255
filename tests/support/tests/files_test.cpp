// Reading a file that fails mid-read, as a process's /proc entries do when the
// process ends while they are read, is "no content", never an exception.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace orvanel::test {
namespace {

TEST(TryReadFile, AReadErrorIsNoContent) {
    TempDir dir;
    // A directory opens for reading but every read of it fails (EISDIR).
    EXPECT_EQ(TryReadFile(dir.Path()), std::nullopt);
    EXPECT_EQ(TryReadFile(dir / "absent"), std::nullopt);
    EXPECT_THROW(ReadFile(dir.Path()), std::runtime_error);
}

}  // namespace
}  // namespace orvanel::test
