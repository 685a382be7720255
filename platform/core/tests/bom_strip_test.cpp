/*
 * Runs FileUTF8BomStrip on real files in a fresh scratch directory and checks which bytes go, what
 * stays as it was and which error is recorded. The table-driven tests compare content, mode, inode
 * and directory listing after one call. The inode tells a replaced file from an untouched one,
 * since a replacement is a new file moved to the same path. The failure tests read ErrGet straight
 * after the call, because it holds only the last error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_impl.h"
#include "core/tests/file_owner.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace yelt::core {
namespace {

using orvanel::test::ReadFile;
using orvanel::test::TempDir;
using orvanel::test::WriteFile;

const std::string kBom = "\xEF\xBB\xBF";

struct BomCase {
    const char* name;
    std::string before;
    std::string after;
    bool rewritten;
};

// A file holding just the mark becomes empty yet still counts as rewritten, while two of the three
// bytes are too short to match and stay.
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
        TempDir dir;
        const std::string path = dir / "ca.crt";
        WriteFile(path, c.before);
        // Neither 0600 nor 0644, the usual modes of a new file, so a replacement that lost the
        // mode would show.
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        // The old file is still open while its replacement is written, so the two cannot share an
        // inode number.
        const ino_t before = InodeOf(path);
        ASSERT_EQ(FileUTF8BomStrip(path.c_str()), 0);
        EXPECT_EQ(ReadFile(path), c.after);
        EXPECT_EQ(orvanel::test::ModeOf(path), 0640u);
        // A file without a mark is not rewritten at all.
        EXPECT_EQ(InodeOf(path) != before, c.rewritten);
        EXPECT_EQ(orvanel::test::ListDir(dir.Path()), std::vector<std::string>{"ca.crt"});
    }
}

TEST(FileUTF8BomStrip, KeepsOwner) {
    TempDir dir;
    if (!testing::CanGiveAwayFiles(dir)) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    const std::string path = dir / "ca.crt";
    WriteFile(path, kBom + "x");
    // Two different numbers, so that swapping user and group would be noticed.
    ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
    ASSERT_EQ(FileUTF8BomStrip(path.c_str()), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
    EXPECT_EQ(ReadFile(path), "x");
}

struct LinkCase {
    const char* name;
    std::string content;
    // Links from the scratch directory's "ca.crt", each to the next, the last
    // to the file "store/real.crt"; relative targets are taken from the link's directory.
    std::vector<std::string> chain;
    std::string after;
};

const LinkCase kLinkCases[] = {
    {"absolute link", kBom + "x\n", {"@/store/real.crt"}, "x\n"},
    {"relative link", kBom + "x\n", {"store/real.crt"}, "x\n"},
    {"chain of links", kBom + "x\n", {"hop", "./store/../store/real.crt"}, "x\n"},
    {"link to a file without a mark", "x\n", {"store/real.crt"}, "x\n"},
};

// readlink adds no terminator, so the length comes from its result. A path that is not a link
// gives an empty string, which matches none of the expected targets.
std::string LinkTarget(const std::string& path) {
    char target[4096] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

TEST(FileUTF8BomStrip, StripsThroughSymbolicLinks) {
    for (const auto& c : kLinkCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(::mkdir((dir / "store").c_str(), 0755), 0);
        const std::string real = dir / "store/real.crt";
        WriteFile(real, c.content);
        ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
        const ino_t before = InodeOf(real);
        std::vector<std::string> links = {dir / "ca.crt"};
        // Each chain entry but the last also names the next link: {"hop",
        // "./store/../store/real.crt"} makes ca.crt point to hop, and hop to the file.
        for (std::size_t i = 1; i < c.chain.size(); ++i) {
            links.push_back(dir / c.chain[i - 1]);
        }
        std::vector<std::string> targets;
        for (std::size_t i = 0; i < links.size(); ++i) {
            const std::string& to = c.chain[i];
            // A leading '@' stands for the scratch directory, whose path is known only at run
            // time; "@/store/real.crt" becomes an absolute target.
            targets.push_back(to[0] == '@' ? dir.Path().string() + to.substr(1) : to);
            ASSERT_EQ(::symlink(targets.back().c_str(), links[i].c_str()), 0);
        }

        ASSERT_EQ(FileUTF8BomStrip(links.front().c_str()), 0);

        for (std::size_t i = 0; i < links.size(); ++i) {
            struct stat info {};
            // lstat looks at the link itself; stat would follow it and report the regular file
            // even where the link had survived.
            ASSERT_EQ(::lstat(links[i].c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << links[i];
            EXPECT_EQ(LinkTarget(links[i]), targets[i]);
        }
        EXPECT_EQ(ReadFile(real), c.after);
        EXPECT_EQ(orvanel::test::ModeOf(real), 0640u);
        EXPECT_EQ(InodeOf(real) != before, c.content != c.after);
        // No temporary file is left beside the link or the target.
        EXPECT_EQ(orvanel::test::ListDir(dir / "store"), std::vector<std::string>{"real.crt"});
        // The links plus the "store" directory: three entries for the chain of two links.
        EXPECT_EQ(orvanel::test::ListDir(dir.Path()).size(), links.size() + 1);
    }
}

// Resolving the path fails before anything is opened or written, so the link keeps its target and
// no file appears.
TEST(FileUTF8BomStrip, DanglingLinkFailsAndStays) {
    TempDir dir;
    const std::string link = dir / "ca.crt";
    ASSERT_EQ(::symlink("absent.crt", link.c_str()), 0);
    EXPECT_NE(FileUTF8BomStrip(link.c_str()), 0);
    EXPECT_EQ(ErrGet(), ENOENT);
    EXPECT_EQ(LinkTarget(link), "absent.crt");
    EXPECT_EQ(orvanel::test::ListDir(dir.Path()), std::vector<std::string>{"ca.crt"});
}

TEST(FileUTF8BomStrip, MissingFileAndDirectoryFail) {
    TempDir dir;
    const std::string missing = dir / "absent";
    EXPECT_NE(FileUTF8BomStrip(missing.c_str()), 0);
    EXPECT_EQ(ErrGet(), ENOENT);
    // A directory can be opened for reading, so it is the later type check that yields EISDIR.
    EXPECT_NE(FileUTF8BomStrip(dir.Path().c_str()), 0);
    EXPECT_EQ(ErrGet(), EISDIR);
    EXPECT_NE(FileUTF8BomStrip(""), 0);
    // Nobody writes to this FIFO, so a blocking open would hang the test here.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(FileUTF8BomStrip(fifo.c_str()), 0);
    EXPECT_EQ(ErrGet(), YLIBC_ERR_FORMAT);
}

}  // namespace
}  // namespace yelt::core
