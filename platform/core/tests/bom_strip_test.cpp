#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/core_impl.h"
#include "test_files.h"

namespace yelt::core {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

const std::string kBom = "\xEF\xBB\xBF";

struct BomCase {
    const char* name;
    std::string before;
    std::string after;
    bool rewritten;
};

const BomCase kBomCases[] = {
    {"mark removed", kBom + "-----BEGIN CERTIFICATE-----\nMII\n", "-----BEGIN CERTIFICATE-----\nMII\n", true},
    {"mark only", kBom, "", true},
    {"only the first mark", kBom + kBom + "x", kBom + "x", true},
    {"no mark", "-----BEGIN CERTIFICATE-----\n", "-----BEGIN CERTIFICATE-----\n", false},
    {"mark later in the file", "x" + kBom, "x" + kBom, false},
    {"part of a mark", "\xEF\xBB", "\xEF\xBB", false},
    {"empty", "", "", false},
};

ino_t InodeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

TEST(FileUTF8BomStrip, RemovesLeadingMarkOnly) {
    for (const auto& c : kBomCases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir / "ca.crt";
        WriteFile(path, c.before);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        const ino_t before = InodeOf(path);
        ASSERT_EQ(FileUTF8BomStrip(path.c_str()), 0);
        EXPECT_EQ(ReadFile(path), c.after);
        EXPECT_EQ(testing::ModeOf(path), 0640u);
        // A file without a mark is not rewritten at all.
        EXPECT_EQ(InodeOf(path) != before, c.rewritten);
        EXPECT_EQ(testing::NamesIn(dir.Path()), std::vector<std::string>{"ca.crt"});
    }
}

TEST(FileUTF8BomStrip, KeepsOwner) {
    ScratchDir dir;
    if (!testing::CanGiveAwayFiles(dir)) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    const std::string path = dir / "ca.crt";
    WriteFile(path, kBom + "x");
    ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
    ASSERT_EQ(FileUTF8BomStrip(path.c_str()), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
    EXPECT_EQ(ReadFile(path), "x");
}

TEST(FileUTF8BomStrip, MissingFileAndDirectoryFail) {
    ScratchDir dir;
    const std::string missing = dir / "absent";
    EXPECT_NE(FileUTF8BomStrip(missing.c_str()), 0);
    EXPECT_EQ(ErrGet(), ENOENT);
    EXPECT_NE(FileUTF8BomStrip(dir.Path().c_str()), 0);
    EXPECT_EQ(ErrGet(), EISDIR);
    EXPECT_NE(FileUTF8BomStrip(""), 0);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(FileUTF8BomStrip(fifo.c_str()), 0);
    EXPECT_EQ(ErrGet(), YLIBC_ERR_FORMAT);
}

}  // namespace
}  // namespace yelt::core
