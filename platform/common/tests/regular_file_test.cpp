// Opening and reading regular files: what is read, what is refused and in
// which words, and that nothing at the path can make the open wait.
#include "common/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir_test.h"

namespace yelt::common {
namespace {

namespace stdfs = std::filesystem;
using Status = RegularFile::Status;

// One file of each kind in the scratch directory.
class RegularFileTest : public orvanel::test::TempDirTest {
protected:
    // The base class goes first, since it makes the directory that Path refers to. The file names
    // tell their sizes, 8 and 9 bytes, which lie on either side of the bound used in the read
    // table.
    void SetUp() override {
        TempDirTest::SetUp();
        orvanel::test::WriteFile(Path("eight"), "12345678");
        orvanel::test::WriteFile(Path("nine"), "123456789");
        orvanel::test::WriteFile(Path("empty"), "");
        stdfs::create_directory(Path("directory"));
        // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would
        // hang the test instead of failing it.
        ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0) << std::strerror(errno);
        stdfs::create_symlink(Path("eight"), Path("link"));
        stdfs::create_symlink(Path("absent"), Path("dangling"));
    }
};

// The expected outcome of one read. The content is empty for a refused file, so partly read bytes
// must not be handed out.
struct ReadCase {
    const char* name;
    std::string path;  // under the scratch directory, unless absolute
    Links links;
    Status status;
    int error;
    const char* content;  // with kOk
    const char* cause;    // otherwise
};

// Eight bytes are the bound.
const ReadCase kReadCases[] = {
    {"a file of the bound's size", "eight", Links::kFollow, Status::kOk, 0, "12345678", ""},
    {"an empty file", "empty", Links::kFollow, Status::kOk, 0, "", ""},
    {"one byte over the bound", "nine", Links::kFollow, Status::kTooLarge, EFBIG, "", "larger than 8 bytes"},
    {"nothing at the path", "absent", Links::kFollow, Status::kMissing, ENOENT, "",
     "cannot open: No such file or directory"},
    {"a missing directory on the way", "absent/file", Links::kFollow, Status::kMissing, ENOENT, "",
     "cannot open: No such file or directory"},
    {"a file in place of a directory", "eight/file", Links::kFollow, Status::kFailed, ENOTDIR, "",
     "cannot open: Not a directory"},
    {"a directory", "directory", Links::kFollow, Status::kNotRegular, EISDIR, "", "not a regular file"},
    {"a FIFO without a writer", "fifo", Links::kFollow, Status::kNotRegular, EINVAL, "", "not a regular file"},
    {"a device", "/dev/null", Links::kFollow, Status::kNotRegular, EINVAL, "", "not a regular file"},
    {"a NUL after the name of a file", std::string("eight\0x", 7), Links::kFollow, Status::kFailed, EINVAL, "",
     "the path holds a NUL byte"},
    {"a link followed", "link", Links::kFollow, Status::kOk, 0, "12345678", ""},
    {"a link refused", "link", Links::kRefuse, Status::kFailed, ELOOP, "",
     "cannot open: Too many levels of symbolic links"},
    {"a dangling link", "dangling", Links::kFollow, Status::kMissing, ENOENT, "",
     "cannot open: No such file or directory"},
    // Its size says 0, so only the bound on the read itself stops it.
    {"a file larger than its size says", "/proc/self/status", Links::kFollow, Status::kTooLarge, EFBIG, "",
     "larger than 8 bytes"},
};

TEST_F(RegularFileTest, ReadsARegularFileWholeAndRefusesAnythingElse) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        // Only the device and the /proc file are given as absolute paths. Looking at the first
        // character requires that no row has an empty path.
        const std::string path = c.path.front() == '/' ? c.path : Path(c.path);
        // With the bound at 8, "eight" is read whole and "nine" is refused, so the bound itself is
        // still allowed.
        const RegularFile file = ReadRegularFile(path, 8, c.links);
        EXPECT_EQ(file.status, c.status) << file.cause;
        EXPECT_EQ(file.error, c.error) << std::strerror(file.error);
        EXPECT_EQ(file.content, c.content);
        EXPECT_EQ(file.cause, c.cause);
        EXPECT_FALSE(file.fd.Valid()) << "no descriptor is held after the read";
    }
}

TEST_F(RegularFileTest, OpensAtTheStartWithWhatTheFileIs) {
    struct OpenCase {
        const char* name;
        const char* path;
        Links links;
        Status status;
    };
    const OpenCase cases[] = {
        {"a file", "nine", Links::kFollow, Status::kOk},
        {"a link followed", "link", Links::kFollow, Status::kOk},
        {"a link refused", "link", Links::kRefuse, Status::kFailed},
        {"a FIFO", "fifo", Links::kFollow, Status::kNotRegular},
        {"a directory", "directory", Links::kFollow, Status::kNotRegular},
    };
    struct stat eight {};
    // The inode number taken here lets the loop tell whether an opened link led to this very file.
    ASSERT_EQ(::stat(Path("eight").c_str(), &eight), 0);
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RegularFile file = OpenRegularFile(Path(c.path), c.links);
        EXPECT_EQ(file.status, c.status) << file.cause;
        // A fatal check, because the lines below read from the descriptor and would mean nothing
        // if it did not match the status.
        ASSERT_EQ(file.fd.Valid(), file.Ok()) << "a descriptor only for a file that can be read";
        if (!file.Ok()) {
            continue;
        }
        // Only the rows "nine" and "link" get this far, so the choice is between 9 bytes and the 8
        // of the file behind the link.
        const bool isEight = std::string(c.path) == "link";
        EXPECT_EQ(file.info.st_size, isEight ? 8 : 9);
        // The inode must match for the link and differ for "nine", so the info describes the file
        // that was opened and not the link.
        EXPECT_EQ(file.info.st_ino == eight.st_ino, isEight) << "the file the link names";
        char buffer[16];
        // The buffer is larger than either file, so a count equal to the full size shows that the
        // examination before left the offset at the start.
        EXPECT_EQ(::read(file.fd.Get(), buffer, sizeof buffer), isEight ? 8 : 9);
        // Without this flag the descriptor would leak into programs started by exec.
        EXPECT_EQ(::fcntl(file.fd.Get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
}

}  // namespace
}  // namespace yelt::common
