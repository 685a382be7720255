/*
 * Drives FileSetKeys, which writes the keys and values of a hash into a text file as formatted
 * lines. The main test goes through a table: it writes the old content, builds the hash from a
 * map, makes one call and compares the whole file, so a change to an unrelated byte fails it.
 * Further tests cover the file's mode, refusals that must leave the content alone, and paths that
 * can't be used. The error code is read straight after the call that failed.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "core/core_impl.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace yelt::core {
namespace {

using orvanel::test::ReadFile;
using orvanel::test::TempDir;
using orvanel::test::WriteFile;

// The key fills the first %s and the value the second: k and v give k="v" with a line feed.
constexpr const char* kQuotedLine = "%s=\"%s\"\n";

// Lets the unique_ptr release the hash through the library's own function, also when a failed
// ASSERT leaves the test early.
struct HashFree {
    void operator()(YLIBCSzHash* hash) const { SzHashFree(hash); }
};
using Hash = std::unique_ptr<YLIBCSzHash, HashFree>;

Hash MakeHash(const std::map<std::string, std::string>& values) {
    YLIBCSzHash* hash = SzHashAlloc(1024);
    for (const auto& [key, value] : values) {
        // The call gets the address of the pointer and so can change it. The hash is handed to its
        // owner only after the last insertion, when the pointer is final.
        SzHashSetValue(&hash, key.c_str(), value.c_str());
    }
    return Hash(hash);
}

struct KeyFileCase {
    const char* name;
    const char* before;  // nullptr: no file
    std::map<std::string, std::string> keys;
    const char* after;
    const char* format = kQuotedLine;
};

// A line belongs to a key only if it starts with the key and '=' follows at once: for k, the lines
// "kk=1", "k =2", " k=3" and "k" all stay, and a new line is appended. Replaced lines keep their
// place. Keys not found go to the end in sorted order, so z, m and a set on "m=0" give m, a, z. An
// unfinished last line gets a line feed before anything is appended.
const KeyFileCase kKeyFileCases[] = {
    {"missing file is created", nullptr, {{"pkg-Orvanel-client", "yes"}}, "pkg-Orvanel-client=\"yes\"\n"},
    {"empty file", "", {{"k", "v"}}, "k=\"v\"\n"},
    {"line replaced, others kept",
     "# services\npkg-a=\"yes\"\npkg-Orvanel-client=\"no\"\npkg-b=\"no\"\n",
     {{"pkg-Orvanel-client", "yes"}},
     "# services\npkg-a=\"yes\"\npkg-Orvanel-client=\"yes\"\npkg-b=\"no\"\n"},
    {"last line without line feed kept", "a=1\n# tail", {{"a", "2"}}, "a=\"2\"\n# tail"},
    {"appended after a last line without line feed", "a=1", {{"k", "v"}}, "a=1\nk=\"v\"\n"},
    {"unrelated duplicates and blank lines kept", "x=1\nx=1\n\n\n", {{"k", "v"}}, "x=1\nx=1\n\n\nk=\"v\"\n"},
    {"every line of the key replaced", "k=1\nmid\nk=2\n", {{"k", "v"}}, "k=\"v\"\nmid\nk=\"v\"\n"},
    {"lines only starting like the key kept", "kk=1\nk =2\n k=3\nk\n", {{"k", "v"}}, "kk=1\nk =2\n k=3\nk\nk=\"v\"\n"},
    {"carriage returns and odd bytes kept",
     "a=1\r\n\xFF\xFE=\x01\r\n",
     {{"b", "2"}},
     "a=1\r\n\xFF\xFE=\x01\r\nb=\"2\"\n"},
    {"several keys, new ones in key order",
     "m=0\n",
     {{"z", "1"}, {"m", "2"}, {"a", "3"}},
     "m=\"2\"\na=\"3\"\nz=\"1\"\n"},
    {"replaced last line without line feed", "x=1\nk=old", {{"k", "new"}}, "x=1\nk=\"new\"\n"},
    // A format without its line end ends the line all the same when another
    // line follows, which it would otherwise join.
    {"format without line end, line after a replaced one kept",
     "k=1\nnext=2\nk=3",
     {{"k", "v"}, {"n", "w"}},
     "k=v\nnext=2\nk=v\nn=w",
     "%s=%s"},
};

TEST(FileSetKeys, KeepsOtherLinesByteForByte) {
    for (const auto& c : kKeyFileCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "enable_services";
        // A null "before" leaves the file absent, while an empty text creates an empty file; these
        // are separate cases.
        if (c.before != nullptr) {
            WriteFile(path, c.before);
        }
        const Hash hash = MakeHash(c.keys);
        ASSERT_EQ(FileSetKeys(path.c_str(), hash.get(), 0, c.format), 0);
        EXPECT_EQ(ReadFile(path), c.after);
        // Nothing but the file itself is left behind.
        EXPECT_EQ(orvanel::test::ListDir(dir.Path()), std::vector<std::string>{"enable_services"});
    }
}

TEST(FileSetKeys, ModeOfExistingFileKeptNewFile0644) {
    TempDir dir;
    const Hash hash = MakeHash({{"k", "v"}});
    const std::string existing = dir / "existing";
    WriteFile(existing, "a=1\n");
    ASSERT_EQ(::chmod(existing.c_str(), 0600), 0);
    ASSERT_EQ(FileSetKeys(existing.c_str(), hash.get(), 0, kQuotedLine), 0);
    EXPECT_EQ(orvanel::test::ModeOf(existing), 0600u);

    // Under this umask a file asked for with 0644 would come out as 0600, so the check below shows
    // that the new file's mode doesn't depend on the caller's umask.
    const mode_t old = ::umask(077);
    const std::string created = dir / "created";
    // EXPECT rather than ASSERT, because returning here would leave the narrow umask in force for
    // later tests.
    EXPECT_EQ(FileSetKeys(created.c_str(), hash.get(), 0, kQuotedLine), 0);
    ::umask(old);
    EXPECT_EQ(orvanel::test::ModeOf(created), 0644u);
}

struct RefusalCase {
    const char* name;
    std::map<std::string, std::string> keys;
    int flags;
    const char* format;
    int error;
};

// A format needs exactly two %s and no other conversion. The refused texts would break the line
// structure: the value "v\nother=1" would add a line for another key, and the key "k=x" would read
// back as the key k.
const RefusalCase kRefusalCases[] = {
    {"flags not 0", {{"k", "v"}}, 1, kQuotedLine, YLIBC_ERR_BAD_ARGUMENT},
    {"no format", {{"k", "v"}}, 0, nullptr, YLIBC_ERR_BAD_ARGUMENT},
    {"format with another conversion", {{"k", "v"}}, 0, "%s=%d\n", YLIBC_ERR_FORMAT},
    {"format with one text", {{"k", "v"}}, 0, "%s\n", YLIBC_ERR_FORMAT},
    {"format with three texts", {{"k", "v"}}, 0, "%s=%s%s\n", YLIBC_ERR_FORMAT},
    {"value with a line feed", {{"k", "v\nother=1"}}, 0, kQuotedLine, YLIBC_ERR_BAD_ARGUMENT},
    {"key with '='", {{"k=x", "v"}}, 0, kQuotedLine, YLIBC_ERR_BAD_ARGUMENT},
    {"empty key", {{"", "v"}}, 0, kQuotedLine, YLIBC_ERR_BAD_ARGUMENT},
};

TEST(FileSetKeys, RefusalsLeaveFileUntouched) {
    for (const auto& c : kRefusalCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "keys";
        WriteFile(path, "k=old\n");
        const Hash hash = MakeHash(c.keys);
        EXPECT_LT(FileSetKeys(path.c_str(), hash.get(), c.flags, c.format), 0);
        EXPECT_EQ(ErrGet(), c.error);
        EXPECT_EQ(ReadFile(path), "k=old\n");
    }
}

TEST(FileSetKeys, PercentSignInFormat) {
    TempDir dir;
    const std::string path = dir / "keys";
    const Hash hash = MakeHash({{"k", "v"}});
    // The doubled percent sign takes no argument, so the format still counts as having two texts,
    // and one percent sign is written.
    ASSERT_EQ(FileSetKeys(path.c_str(), hash.get(), 0, "%s=%s%%\n"), 0);
    EXPECT_EQ(ReadFile(path), "k=v%\n");
}

TEST(FileSetKeys, NotARegularFileFails) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Hash hash = MakeHash({{"k", "v"}});
    // Nobody holds the other end of the FIFO, so a plain blocking open for reading would hang here
    // instead of failing.
    EXPECT_LT(FileSetKeys(fifo.c_str(), hash.get(), 0, kQuotedLine), 0);
    EXPECT_EQ(ErrGet(), YLIBC_ERR_FORMAT);
    // A directory is reported with the system's EISDIR, unlike the FIFO, which gets the library's
    // own code.
    EXPECT_LT(FileSetKeys(dir.Path().c_str(), hash.get(), 0, kQuotedLine), 0);
    EXPECT_EQ(ErrGet(), EISDIR);
}

TEST(FileSetKeys, MissingDirectoryFails) {
    TempDir dir;
    const std::string path = dir / "absent/keys";
    const Hash hash = MakeHash({{"k", "v"}});
    // A missing file is created, but its missing parent directory is not.
    EXPECT_LT(FileSetKeys(path.c_str(), hash.get(), 0, kQuotedLine), 0);
    EXPECT_EQ(ErrGet(), ENOENT);
}

}  // namespace
}  // namespace yelt::core
