/*
 * Checks MkdirP on paths inside a scratch directory: which components it makes, the mode and owner
 * they get, and the error left when it can't go on. The fixture sets a narrow umask before each
 * test and restores it afterwards, because the umask belongs to the whole process.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/core_impl.h"
#include "core/tests/file_owner.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace yelt::core {
namespace {

using orvanel::test::ModeOf;
using orvanel::test::TempDir;

// False for a missing path as well as for a file; a symbolic link to a directory counts as one,
// since stat follows links.
bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The umask would cut 0755 to 0700 if the mode were left to mkdir.
class MkdirPTest : public ::testing::Test {
protected:
    void SetUp() override { oldMask_ = ::umask(077); }
    void TearDown() override { ::umask(oldMask_); }

    TempDir dir_;

private:
    mode_t oldMask_ = 0;
};

TEST_F(MkdirPTest, MakesParentsWithTheMode) {
    // The slash at the end must not count as one more component.
    const std::string path = dir_ / "conf/client_keys/";
    ASSERT_EQ(MkdirP(path.c_str(), 0, 0, -1, -1, 0755), 0);
    EXPECT_TRUE(IsDirectory(dir_ / "conf/client_keys"));
    EXPECT_EQ(ModeOf(dir_ / "conf"), 0755u);
    EXPECT_EQ(ModeOf(dir_ / "conf/client_keys"), 0755u);
}

TEST_F(MkdirPTest, ModeWithoutOwnerWriteStillMakesChildren) {
    const std::string path = dir_ / "a/b";
    // Mode 0555 denies writing even to the owner, so without root b can't be made once a has its
    // final mode. That mode has to be applied after the child exists.
    ASSERT_EQ(MkdirP(path.c_str(), 0, 0, -1, -1, 0555), 0);
    EXPECT_EQ(ModeOf(dir_ / "a"), 0555u);
    EXPECT_EQ(ModeOf(dir_ / "a/b"), 0555u);
    ::chmod((dir_ / "a").c_str(), 0755);  // so that the scratch directory can go
}

TEST_F(MkdirPTest, ExistingDirectory) {
    const std::string path = dir_ / "keys";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(MkdirP(path.c_str(), 0, 0, -1, -1, 0755), 0);
    EXPECT_EQ(ModeOf(path), 0700u) << "an existing directory keeps its mode";
    EXPECT_LT(MkdirP(path.c_str(), 1, 0, -1, -1, 0755), 0);
    EXPECT_EQ(ErrGet(), EEXIST);
    // Only the last component counts for failIfExists.
    EXPECT_EQ(MkdirP((dir_ / "keys/new").c_str(), 1, 0, -1, -1, 0755), 0);
}

TEST_F(MkdirPTest, FileInTheWay) {
    orvanel::test::WriteFile(dir_ / "file", "x");
    EXPECT_LT(MkdirP((dir_ / "file").c_str(), 0, 0, -1, -1, 0755), 0);
    EXPECT_EQ(ErrGet(), ENOTDIR);
    // A file as a parent gives the same code as a file at the end of the path.
    EXPECT_LT(MkdirP((dir_ / "file/below").c_str(), 0, 0, -1, -1, 0755), 0);
    EXPECT_EQ(ErrGet(), ENOTDIR);
}

TEST_F(MkdirPTest, OwnerOfMadeDirectories) {
    if (!testing::CanGiveAwayFiles(dir_)) {
        GTEST_SKIP() << "changing an owner needs root";
    }
    // The owner is set to 1234 while -1 leaves the group alone, so the new directory keeps the
    // group of the process.
    ASSERT_EQ(MkdirP((dir_ / "x/y").c_str(), 0, 0, 1234, -1, 0750), 0);
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "x/y").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, ::getegid());
    ASSERT_EQ(::stat(dir_.Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid()) << "an existing parent keeps its owner";
}

TEST_F(MkdirPTest, BadArguments) {
    EXPECT_LT(MkdirP(nullptr, 0, 0, -1, -1, 0755), 0);
    EXPECT_EQ(ErrGet(), YLIBC_ERR_BAD_ARGUMENT);
    EXPECT_LT(MkdirP("", 0, 0, -1, -1, 0755), 0);
    EXPECT_LT(MkdirP((dir_ / "z").c_str(), 0, 1, -1, -1, 0755), 0);
    // The refusal comes before any directory is made.
    EXPECT_FALSE(IsDirectory(dir_ / "z"));
}

}  // namespace
}  // namespace yelt::core
