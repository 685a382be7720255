// Atomic replacement: the content and mode a file ends with, and what is left
// behind when a step fails.
#include "common/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "common/unique_fd.h"
#include "support/files.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir_test.h"

namespace yelt::common {
namespace {

namespace stdfs = std::filesystem;

using orvanel::test::TryReadFile;
using orvanel::test::WriteFile;

// Hidden names are listed too, since directory_iterator skips only "." and "..", so a temporary
// file such as ".file.AbC123" left behind shows up. The set makes comparisons independent of the
// order in which the directory is read.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Does not follow a link, so a test sees what stands at the path itself. A failure is recorded
// without ending the test, and the zeroed struct then gives the later checks defined values to
// compare.
struct stat Lstat(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
    return info;
}

// A fresh directory under the sandbox's /var/packages, removed afterwards.
using AtomicFileTest = orvanel::test::TempDirTest;

// One row of the mode table: what is at the path beforehand, what the replacement is told to keep,
// and the permission bits that must result.
struct ModeCase {
    const char* name;
    bool existing;  // a file is at the path before the replacement
    KeepExisting keep;
    mode_t expectedMode;
};

// The existing file has 0640, the requested mode is 0604.
constexpr ModeCase kModeCases[] = {
    {"new file, nothing to keep", false, KeepExisting::kNothing, 0604},
    {"new file, mode kept", false, KeepExisting::kMode, 0604},
    {"new file, mode and owner kept", false, KeepExisting::kModeAndOwner, 0604},
    {"existing file, nothing kept", true, KeepExisting::kNothing, 0604},
    {"existing file, mode kept", true, KeepExisting::kMode, 0640},
    {"existing file, mode and owner kept", true, KeepExisting::kModeAndOwner, 0640},
};

// The mode asked for is also the fallback: with nothing at the path, a row that keeps the mode
// still ends with 0604. Only an existing file and a keep value other than kNothing together give
// 0640.
TEST_F(AtomicFileTest, ReplacesTheContentWithTheModeAsked) {
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("file");
        // The rows share one path, so the file of the row before must go first, or a "new file"
        // row would find an existing one. Removing an absent file is no error here.
        stdfs::remove(path);
        if (c.existing) {
            // Longer than the new content, so that writing over the old file without truncating it
            // would leave a tail and fail the comparison below.
            WriteFile(path, "old content that is longer\n", 0640);
        }
        const ReplaceResult result = ReplaceFile(path, "new\n", ReplaceMode{0604, std::nullopt, c.keep});
        ASSERT_TRUE(result.Ok()) << DescribeFailure(result);
        EXPECT_EQ(TryReadFile(path), "new\n");
        // The mask drops the file type bits and keeps the permissions together with set-user-ID,
        // set-group-ID and sticky, so an unexpected special bit fails the check too.
        EXPECT_EQ(Lstat(path).st_mode & 07777, c.expectedMode);
        EXPECT_EQ(Names(Dir()), std::set<std::string>{"file"}) << "no temporary file left";
    }
}

// The three replacements build on each other. The first must leave the foreign owner for the
// second to drop, and the second must bring the owner back to this process for the third to show
// that an owner given outright is applied.
TEST_F(AtomicFileTest, KeepsTheOwnerOnlyWhenAsked) {
    const std::string path = Path("owned");
    WriteFile(path, "old\n", 0644);
    const uid_t other = 4321;
    // Giving a file to another user takes privilege, so an ordinary user's run skips the test here
    // instead of failing.
    if (::chown(path.c_str(), other, other) != 0) {
        GTEST_SKIP() << "files cannot be given away here: " << std::strerror(errno);
    }
    ASSERT_TRUE(ReplaceFile(path, "kept\n", ReplaceMode{0600, std::nullopt, KeepExisting::kModeAndOwner}).Ok());
    EXPECT_EQ(Lstat(path).st_uid, other);
    EXPECT_EQ(Lstat(path).st_gid, other);

    // Keeping the mode alone does not carry the owner over: the file ends up with the effective
    // user of this process. The 0644 checked below also proves that the first replacement kept the
    // mode, although both calls ask for 0600.
    ASSERT_TRUE(ReplaceFile(path, "mine\n", ReplaceMode{0600, std::nullopt, KeepExisting::kMode}).Ok());
    EXPECT_EQ(Lstat(path).st_uid, ::geteuid());
    EXPECT_EQ(Lstat(path).st_mode & 07777, 0644u);

    // Here nothing is kept from the old file, so the foreign owner can only come from the
    // FileOwner passed in.
    ASSERT_TRUE(ReplaceFile(path, "given\n", ReplaceMode{0600, FileOwner{other, other}, KeepExisting::kNothing}).Ok());
    EXPECT_EQ(Lstat(path).st_uid, other);
    EXPECT_EQ(TryReadFile(path), "given\n");
}

// The link is replaced by a regular file; what it pointed at is not written.
TEST_F(AtomicFileTest, ReplacesASymbolicLinkAndNotItsTarget) {
    const std::string target = Path("target");
    WriteFile(target, "target\n", 0640);
    struct LinkCase {
        const char* name;
        std::string pointsTo;
        mode_t expectedMode;  // with the mode kept, 0600 asked
    };
    // The mode kept is that of the file the link leads to, 0640, and not the link's own. A
    // dangling link leads to no file, so the 0600 asked for applies.
    const LinkCase cases[] = {
        {"link to a regular file", target, 0640},
        {"dangling link", Path("missing"), 0600},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = Path("link");
        // Removes the link and not its target. The second row needs this, because the first leaves
        // a regular file at the path and create_symlink throws when the name is taken.
        stdfs::remove(link);
        stdfs::create_symlink(c.pointsTo, link);
        const ReplaceResult result =
            ReplaceFile(link, "through\n", ReplaceMode{0600, std::nullopt, KeepExisting::kMode});
        ASSERT_TRUE(result.Ok()) << DescribeFailure(result);
        // Taken with lstat, so a link still standing here would fail the S_ISREG check instead of
        // passing for its target.
        const struct stat info = Lstat(link);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, c.expectedMode);
        EXPECT_EQ(TryReadFile(link), "through\n");
        EXPECT_EQ(TryReadFile(target), "target\n");
        // Writing through the dangling link would have created this file.
        EXPECT_FALSE(stdfs::exists(Path("missing")));
    }
}

// With kMode the directory is refused while its mode is being looked up, as kNotRegular. With
// nothing to keep, a directory at the path gets as far as the rename, as the failure tables below
// show.
TEST_F(AtomicFileTest, RefusesToKeepTheModeOfWhatIsNoRegularFile) {
    const std::string path = Path("directory");
    stdfs::create_directory(path);
    const ReplaceResult result = ReplaceFile(path, "x", ReplaceMode{0600, std::nullopt, KeepExisting::kMode});
    EXPECT_EQ(result.stage, ReplaceStage::kNotRegular);
    EXPECT_EQ(result.error, EISDIR);
    EXPECT_EQ(Names(Dir()), std::set<std::string>{"directory"});
}

// Each failure leaves the old file as it was and no temporary file.
TEST_F(AtomicFileTest, AFailedStepLeavesTheOldFileAndNoTemporaryFile) {
    struct FailCase {
        const char* name;
        const char* path;  // under the scratch directory
        // Receives the descriptor to write the new content to, and returns 0 or an errno value
        // that becomes the error of the result.
        std::function<int(int)> fill;
        ReplaceStage stage;
        int error;
    };
    // The rows stop at three different steps: creating the temporary file, filling it, and
    // renaming it. The filler of the last row would succeed but has no file to fill, since the
    // directory for it does not exist.
    const FailCase cases[] = {
        {"the filler fails", "file", [](int) { return EIO; }, ReplaceStage::kWrite, EIO},
        {"a directory is in the way", "directory", [](int) { return 0; }, ReplaceStage::kRename, EISDIR},
        {"the directory is missing", "missing/file", [](int) { return 0; }, ReplaceStage::kCreateTemp, ENOENT},
    };
    WriteFile(Path("file"), "old\n", 0644);
    stdfs::create_directory(Path("directory"));
    WriteFile(Path("directory/inside"), "", 0644);
    // Taken after the setup and compared after each row, so a temporary file left by one row is
    // reported under that row's name.
    const std::set<std::string> before = Names(Dir());
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplaceResult result = ReplaceFileWith(Path(c.path), ReplaceMode{}, c.fill);
        EXPECT_FALSE(result.Ok());
        // None of these failures comes after a successful rename, so the new content must not be
        // reported as in place either.
        EXPECT_FALSE(result.InPlace());
        EXPECT_EQ(result.stage, c.stage) << DescribeFailure(result);
        EXPECT_EQ(result.error, c.error) << std::strerror(result.error);
        EXPECT_EQ(TryReadFile(Path("file")), "old\n");
        EXPECT_EQ(Names(Dir()), before);
        EXPECT_FALSE(stdfs::exists(result.tempPath)) << result.tempPath;
    }
}

// A path that the C calls would cut at a NUL, or that ends where a file name
// should stand, is refused before anything is made.
TEST_F(AtomicFileTest, APathThatNamesNoFileIsRefused) {
    WriteFile(Path("file"), "old\n", 0644);
    struct PathCase {
        const char* name;
        std::string path;
        ReplaceStage stage;
        std::string description;
    };
    // The NUL is added as a one-character std::string, because appending the literal "\0x" would
    // stop at the NUL and add nothing. In the first row a C call would see just the path of
    // "file", so its unchanged content shows that the path was not cut and used.
    const PathCase cases[] = {
        {"a NUL after an existing file", Path("file") + std::string(1, '\0') + "x", ReplaceStage::kNulInPath,
         "the path holds a NUL byte"},
        {"a NUL in the directory", Dir() + std::string(1, '\0') + "/file", ReplaceStage::kNulInPath,
         "the path holds a NUL byte"},
        {"a trailing slash", Dir() + "/", ReplaceStage::kNoFileName, "the path names no file"},
        {"empty", "", ReplaceStage::kNoFileName, "the path names no file"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplaceResult result = ReplaceFile(c.path, "new\n", ReplaceMode{0600, std::nullopt, KeepExisting::kMode});
        EXPECT_EQ(result.stage, c.stage) << DescribeFailure(result);
        EXPECT_EQ(result.error, EINVAL);
        EXPECT_EQ(DescribeFailure(result), c.description);
        EXPECT_EQ(TryReadFile(Path("file")), "old\n");
        EXPECT_EQ(Names(Dir()), std::set<std::string>{"file"});
    }
}

// The description names the step, the file it acted on and the error.
TEST_F(AtomicFileTest, AFailureIsDescribedInTheWordsOfItsStep) {
    stdfs::create_directory(Path("directory"));
    stdfs::create_directory(Path("kept"));
    struct DescribeCase {
        const char* name;
        const char* path;  // under the scratch directory
        std::function<int(int)> fill;
        KeepExisting keep;
        // The expected text, from the directory and the temporary file's name.
        std::string (*expected)(const ReplaceResult&);
    };
    // Two directories are used because the keep value decides the step: "directory" fails at the
    // rename with kNothing, "kept" is refused earlier with kMode. The last row succeeds and must
    // give an empty description.
    const DescribeCase cases[] = {
        {"no room for the content", "file", [](int) { return ENOSPC; }, KeepExisting::kNothing,
         [](const ReplaceResult& r) { return "cannot write " + r.tempPath + ": No space left on device"; }},
        {"a directory in the way", "directory", [](int) { return 0; }, KeepExisting::kNothing,
         [](const ReplaceResult& r) { return "cannot rename " + r.tempPath + " into place: Is a directory"; }},
        {"a missing directory", "missing/file", [](int) { return 0; }, KeepExisting::kNothing,
         [](const ReplaceResult& r) {
             // Names the directory and not a temporary file, since none could be made.
             return "cannot create a temporary file in " + r.directory + ": No such file or directory";
         }},
        {"the mode of a directory kept", "kept", [](int) { return 0; }, KeepExisting::kMode,
         [](const ReplaceResult&) { return std::string("not a regular file"); }},
        {"replaced", "file", [](int) { return 0; }, KeepExisting::kNothing,
         [](const ReplaceResult&) { return std::string(); }},
    };
    for (const DescribeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplaceResult result = ReplaceFileWith(Path(c.path), ReplaceMode{0600, std::nullopt, c.keep}, c.fill);
        EXPECT_EQ(DescribeFailure(result), c.expected(result));
    }
}

TEST_F(AtomicFileTest, AFullFileSystemFailsTheWriteAndKeepsTheOldFile) {
    const std::string mountPoint = Path("small");
    const orvanel::test::SmallTmpfs small(mountPoint, "size=64k,mode=0755");
    // Mounting takes privilege, so the test is skipped where it is not granted.
    if (!small.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << small.Error();
    }
    const std::string path = mountPoint + "/file";
    WriteFile(path, "old\n", 0644);
    // 256 * 1024 is 262144 bytes, four times the 65536 that the file system holds, so the write
    // must run out of room however much the old file takes.
    const ReplaceResult result = ReplaceFile(path, std::string(256 * 1024, 'n'), ReplaceMode{});
    EXPECT_EQ(result.stage, ReplaceStage::kWrite) << DescribeFailure(result);
    EXPECT_EQ(result.error, ENOSPC) << std::strerror(result.error);
    EXPECT_EQ(DescribeFailure(result), "cannot write " + result.tempPath + ": No space left on device");
    // A search limited to position 0 makes this a test of the prefix. The temporary file has to be
    // beside the target, because a rename cannot cross from one file system to another.
    EXPECT_EQ(result.tempPath.rfind(mountPoint + "/.file.", 0), 0u) << result.tempPath;
    EXPECT_EQ(TryReadFile(path), "old\n");
    EXPECT_EQ(Names(mountPoint), std::set<std::string>{"file"});
}

// One entry lying beside the file when a replacement starts, and whether that replacement should
// clear it away.
struct LeftoverCase {
    const char* name;
    const char* entry;  // beside "file"
    bool locked;        // a live replacement holds it
    bool removed;
};

// Only a name made of a dot, the file's own name, a dot and six characters counts as its temporary
// file. "AbC1234" has seven, and ".other.AbC123" belongs to another file, so both stay even though
// nobody holds a lock on them.
constexpr LeftoverCase kLeftoverCases[] = {
    {"a killed replacement's temporary file", ".file.AbC123", false, true},
    {"a live replacement's temporary file", ".file.XyZ789", true, false},
    {"another file's temporary file", ".other.AbC123", false, false},
    {"a name of another form", ".file.AbC1234", false, false},
};

// A replacement killed before its rename leaves its temporary file; the next
// replacement of the file removes it, and nothing that a live one holds.
TEST_F(AtomicFileTest, TheNextReplacementRemovesWhatAKilledOneLeft) {
    for (const LeftoverCase& c : kLeftoverCases) {
        SCOPED_TRACE(c.name);
        const std::string entry = Path(c.entry);
        WriteFile(entry, "part of an old save", 0600);
        // Opened in each row but locked in just one, which shows that the lock protects a leftover
        // and an open descriptor alone does not.
        UniqueFd held(::open(entry.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(held.Valid());
        if (c.locked) {
            // A flock lock belongs to the open file description, so it conflicts with a lock tried
            // through another open of the file, even in the same process. That lets the test stand
            // in for a live replacement.
            ASSERT_EQ(::flock(held.Get(), LOCK_EX | LOCK_NB), 0);
        }
        ASSERT_TRUE(ReplaceFile(Path("file"), "new", ReplaceMode{0644, std::nullopt, KeepExisting::kNothing}).Ok());
        EXPECT_EQ(TryReadFile(Path("file")), "new");
        EXPECT_EQ(stdfs::exists(entry), !c.removed);
        // Closing the descriptor drops the lock, and the removal clears an entry that was kept, so
        // that the next row starts with its own entry alone.
        held.Reset();
        stdfs::remove(entry);
    }
}

}  // namespace
}  // namespace yelt::common
