// The password's files: the stored hash, saved and loaded, and the password
// text that an operator hands over in a file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvanel_auth/password_store.h"
#include "support/files.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir_test.h"

namespace orvanel::host {
namespace {

namespace stdfs = std::filesystem;

using namespace std::string_literals;
using orvanel::test::Exists;
using orvanel::test::ListDir;
using orvanel::test::ModeOf;
using orvanel::test::ReadFile;
using orvanel::test::WriteFile;

using PasswordFileTest = orvanel::test::TempDirTest;

// Made elsewhere (see the hash tests): "correct horse", 1000 rounds.
const std::string kGoodLine =
    "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ=";
constexpr std::string_view kGoodPassword = "correct horse";

// Each is the good line with one field spoilt in a way that a lenient
// parser could still take.
struct MalformedCase {
    // Shown by SCOPED_TRACE, to tell which row failed.
    const char* name;
    // A std::string, so that a row can hold a NUL byte; it carries no line end unless that is the
    // fault tested.
    std::string line;
};

// Some rows guard against one particular shortcut. 4294968296 is 2^32 + 1000, which cut to 32 bits
// would be the good count of 1000. Rows with unused bits set decode to the same bytes as the good
// line, so only encoding them again tells them apart. Hashes of 31, 32 and 33 bytes all take 44
// base64 characters, so the length check alone lets the wrong sizes through. The rows build on
// kGoodLine, which must stay defined above them.
const MalformedCase kMalformedCases[] = {
    {"empty", ""},
    {"another scheme", "pbkdf2-sha1$1000$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"scheme in capitals", "PBKDF2-SHA256$1000$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"hash field missing", "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw=="},
    {"a fifth field", kGoodLine + "$"},
    {"rounds empty", "pbkdf2-sha256$$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"rounds zero", "pbkdf2-sha256$0$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"rounds with a leading zero",
     "pbkdf2-sha256$01000$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"rounds with a sign", "pbkdf2-sha256$+1000$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"rounds after a blank",
     "pbkdf2-sha256$ 1000$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"rounds in hex", "pbkdf2-sha256$0x3e8$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"rounds above the bound",
     "pbkdf2-sha256$10000001$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"rounds past the range of int",
     "pbkdf2-sha256$4294968296$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"salt empty", "pbkdf2-sha256$1000$$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"salt of 15 bytes", "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0O$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"salt with unused bits set",
     "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODx==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"salt after a blank", "pbkdf2-sha256$1000$ AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"salt with a character outside base64",
     "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0OD*==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ="},
    {"hash without its padding",
     "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ"},
    {"hash with unused bits set",
     "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGR="},
    {"hash of 31 bytes", "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumA=="},
    {"hash of 33 bytes", "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQA"},
    {"hash before a blank", kGoodLine + " "},
    {"a second line end", kGoodLine + "\n"},
    {"a carriage return", kGoodLine + "\r"},
    {"a NUL byte", kGoodLine + "\0"s},
};

TEST_F(PasswordFileTest, AMalformedLineMatchesNothingAndIsNeitherLoadedNorSaved) {
    // Were the good line itself refused, every case below would pass without testing its fault.
    ASSERT_TRUE(VerifyPassword(kGoodLine, kGoodPassword)) << "the line the cases spoil";
    for (const MalformedCase& c : kMalformedCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(VerifyPassword(c.line, kGoodPassword));

        const std::string path = Path("loaded");
        // The loader strips one line end, so it parses exactly the row's text. That is why the row
        // with a line end of its own still fails, and why the empty row, a file of one line end,
        // is damaged and not absent.
        WriteFile(path, c.line + "\n", 0600);
        EXPECT_THROW(LoadPasswordHash(path), std::runtime_error);

        const std::string saved = Path("saved");
        EXPECT_THROW(SavePasswordHash(saved, c.line), std::runtime_error);
        // The form is checked before the file is touched, so a refused line leaves nothing at the
        // path.
        EXPECT_FALSE(Exists(saved));
    }
}

struct SaveCase {
    const char* name;
    bool existing;
    // Used only when a file exists before the save.
    mode_t existingMode;
};

constexpr SaveCase kSaveCases[] = {
    {"no file before", false, 0},
    {"a file readable by all before", true, 0644},
    {"a file writable by all before", true, 0666},
};

TEST_F(PasswordFileTest, TheSavedHashIsReadableByItsOwnerAloneAndLoadsAgain) {
    for (const SaveCase& c : kSaveCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("conf/webapi.password");
        // Takes away the file that the round before saved, so that each case sets up its own
        // start. Removing a file that is not there is no error.
        stdfs::remove(path);
        // A neighbour in the same directory: the listing below must show it and the saved hash,
        // and nothing else.
        WriteFile(Path("conf/other"), "");
        if (c.existing) {
            // The old text is no valid stored form, and that must not matter: the save checks only
            // the new line.
            WriteFile(path, "pbkdf2-sha256$1$old$old\n", c.existingMode);
        }
        // The salt is random, so each call gives another line; the checks compare with this one.
        const std::string stored = HashPassword("new one", 1000);
        SavePasswordHash(path, stored);
        // The mode comes from the save and not from the file it replaces, so 0644 and 0666 both
        // end as 0600.
        EXPECT_EQ(ModeOf(path), 0600);
        EXPECT_EQ(ReadFile(path), stored + "\n");
        EXPECT_EQ(LoadPasswordHash(path), stored);
        EXPECT_EQ(ListDir(Path("conf")), (std::vector<std::string>{"other", "webapi.password"}))
            << "no temporary file left";
    }
}

TEST_F(PasswordFileTest, ThePathIsUnderThePackagesConfiguration) {
    EXPECT_EQ(PasswordFilePath("/var/packages/Orvanel/target"),
              "/var/packages/Orvanel/target/service/conf/webapi.password");
}

TEST_F(PasswordFileTest, AnAbsentFileLoadsAsNone) {
    // No file, or no directory for it, means that no password is set and gives nullopt. A file
    // that is there but cannot be used throws, so a caller cannot mistake damage for a first
    // start.
    EXPECT_EQ(LoadPasswordHash(Path("webapi.password")), std::nullopt);
    EXPECT_EQ(LoadPasswordHash(Path("missing/webapi.password")), std::nullopt);
}

TEST_F(PasswordFileTest, AFileThatCannotBeReadIsAnError) {
    stdfs::create_directories(Path("a directory"));
    EXPECT_THROW(LoadPasswordHash(Path("a directory")), std::runtime_error);
    // Opens with a good line but runs past the 4096 bytes that the loader accepts.
    WriteFile(Path("huge"), kGoodLine + std::string(5000, '\n'));
    EXPECT_THROW(LoadPasswordHash(Path("huge")), std::runtime_error);
}

enum class Spoil {
    kDirectoryMissing,  // the configuration directory is not there
    kDirectoryAtPath,   // a directory stands where the file goes
    kFull,              // the file system has no room for the new file
    kReadOnly,          // the file system is mounted read-only
};

struct FailedSaveCase {
    const char* name;
    Spoil spoil;
};

constexpr FailedSaveCase kFailedSaveCases[] = {
    {"the directory is missing", Spoil::kDirectoryMissing},
    {"a directory is at the path", Spoil::kDirectoryAtPath},
    {"the file system is full", Spoil::kFull},
    {"the file system is read-only", Spoil::kReadOnly},
};

TEST_F(PasswordFileTest, AFailedSaveThrowsAndLeavesTheOldHash) {
    // Two different lines, so that a load after the failed save shows which of them the file
    // holds.
    const std::string oldLine = HashPassword("old", 1000);
    const std::string newLine = HashPassword("new", 1000);
    for (const FailedSaveCase& c : kFailedSaveCases) {
        SCOPED_TRACE(c.name);
        // Each case gets a mount point of its own, named by its enum value, so that one case's
        // full or read-only file system is not the next one's.
        const std::string mount = Path(std::string("fs-") + std::to_string(static_cast<int>(c.spoil)));
        // One page: the old file fills it.
        orvanel::test::SmallTmpfs fs(mount, "size=4k,mode=0755");
        // Mounting needs privileges that a test run may lack. GTEST_SKIP returns from the whole
        // test, so the cases left are not run either.
        if (!fs.Mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.Error();
        }
        std::string path = mount + "/webapi.password";
        // The conf directory is named here but not made.
        if (c.spoil == Spoil::kDirectoryMissing) {
            path = mount + "/conf/webapi.password";
        } else if (c.spoil == Spoil::kDirectoryAtPath) {
            stdfs::create_directory(path);
        } else {
            // Serves both the full and the read-only case. For the full one nothing more is
            // needed, as this file takes the only page.
            WriteFile(path, oldLine + "\n", 0600);
        }
        // Comes after the old hash is written, since a read-only file system would refuse that
        // too. A remount changes the flags of the mount that is there, so it needs no source and
        // no type.
        if (c.spoil == Spoil::kReadOnly) {
            ASSERT_EQ(::mount(nullptr, mount.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
        }

        // Caught by hand and not with EXPECT_THROW, because the message is checked as well: it has
        // to name the path.
        try {
            SavePasswordHash(path, newLine);
            ADD_FAILURE() << "saved";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        switch (c.spoil) {
        case Spoil::kDirectoryMissing:
            // The save must not have made the missing directory and left a file in it.
            EXPECT_EQ(LoadPasswordHash(path), std::nullopt);
            break;
        case Spoil::kDirectoryAtPath:
            // The directory is empty, so a save that cleared the path first could have removed it
            // without an error.
            EXPECT_TRUE(stdfs::is_directory(path));
            EXPECT_EQ(ListDir(mount), std::vector<std::string>{"webapi.password"});
            break;
        case Spoil::kFull:
        case Spoil::kReadOnly:
            // The old line must come through whole, so a save may not cut or overwrite the file
            // before the new one is complete.
            EXPECT_EQ(LoadPasswordHash(path), oldLine);
            EXPECT_EQ(ListDir(mount), std::vector<std::string>{"webapi.password"}) << "no temporary file left";
            break;
        }
    }
}

// When password and reason are both nullptr, the file is accepted and the test builds the expected
// text itself; the row of exactly 4 KiB does this.
struct PasswordFileCase {
    const char* name;
    std::string content;
    const char* password;  // what is read, or nullptr when the file is refused
    const char* reason;    // a part of the refusal's message
};

// The limits are met from both sides. Three plain letters and nine of two bytes are 12 characters
// in 21 bytes and pass; with eight they are 11 characters in 19 bytes and fail, though a count of
// bytes would let them in. The line end counts towards the size: 4095 letters and one line end
// make 4096 bytes and pass, 4096 letters and one make 4097 and fail. A NUL is refused even after
// the first line, because the whole text is searched.
const PasswordFileCase kPasswordFileCases[] = {
    {"a line with its end", "s3cret password\n", "s3cret password", nullptr},
    {"a line without an end", "s3cret password", "s3cret password", nullptr},
    {"a line ended by CR LF", "s3cret password\r\n", "s3cret password", nullptr},
    {"the first of two lines", "s3cret password\nsomething else\n", "s3cret password", nullptr},
    {"blanks around the text are the password's", "  s3cret pass \n", "  s3cret pass ", nullptr},
    {"a carriage return inside", "s3cret\rpassword\n", "s3cret\rpassword", nullptr},
    {"exactly 12 characters", "s3cret pass!\n", "s3cret pass!", nullptr},
    {"12 characters of two bytes each", "s3c\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\n",
     "s3c\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", nullptr},
    {"one character", "s\n", nullptr, "at least 12 characters"},
    {"11 characters", "s3cret pass\n", nullptr, "at least 12 characters"},
    {"11 characters in 19 bytes", "s3c\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\n", nullptr,
     "at least 12 characters"},
    {"exactly 4 KiB", std::string(4095, 'p') + "\n", nullptr, nullptr},
    {"empty", "", nullptr, "no password"},
    {"only a line end", "\n", nullptr, "no password"},
    {"only CR LF", "\r\n", nullptr, "no password"},
    {"a NUL in the line", "s3cret\0password\n"s, nullptr, "NUL"},
    {"a NUL on a later line", "s3cret password\n\0"s, nullptr, "NUL"},
    {"over 4 KiB", std::string(4096, 'p') + "\n", nullptr, "4 KiB"},
};

TEST_F(PasswordFileTest, ThePasswordIsTheFirstLineOfItsFile) {
    for (const PasswordFileCase& c : kPasswordFileCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("password");
        WriteFile(path, c.content, 0600);
        // The reason, not the password, tells whether a row is to be accepted.
        if (c.reason == nullptr) {
            const std::string expected = c.password ? c.password : std::string(4095, 'p');
            EXPECT_EQ(ReadPasswordFile(path), expected);
            continue;
        }
        try {
            ReadPasswordFile(path);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            // A refusal names the file and the rule broken; the text read from the file must stay
            // out of it.
            EXPECT_EQ(message.find("s3c"), std::string::npos) << "the password is not in the message: " << message;
        }
    }
}

TEST_F(PasswordFileTest, APasswordFileThatIsNotAFileIsRefused) {
    // Unlike the stored hash, an absent password file is an error, since it was named to be read.
    EXPECT_THROW(ReadPasswordFile(Path("absent")), std::runtime_error);
    stdfs::create_directories(Path("a directory"));
    EXPECT_THROW(ReadPasswordFile(Path("a directory")), std::runtime_error);
    // Refused at once, not waited on until a writer comes.
    ASSERT_EQ(::mkfifo(Path("a pipe").c_str(), 0600), 0) << std::strerror(errno);
    // Nothing ever writes to this pipe, so a plain blocking open would hang the test and not fail
    // it.
    EXPECT_THROW(ReadPasswordFile(Path("a pipe")), std::runtime_error);
}

}  // namespace
}  // namespace orvanel::host
