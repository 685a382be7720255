// Downloading the package's own CA certificate through the installed package.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "e2e/installed_package_test.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;

// The download makes this directory itself, so a test that needs it beforehand, like
// KeptCaIsSentAsItIs, has to create it.
const fs::path kKeys = kConfDir / "keys";
const fs::path kWork = "/var/packages/e2e-download";

// A file replaced by another normally gets a new inode, and one rewritten in place gets a new
// mtime, so comparing both shows a regeneration that equal names would hide.
struct FileIdentity {
    ino_t inode;
    struct timespec mtime;
    bool operator==(const FileIdentity& other) const {
        return inode == other.inode && mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
    }
};

// Keyed by file name, so comparing two of these maps also notices a file added or removed. lstat
// describes a symbolic link itself, not its target.
std::map<std::string, FileIdentity> Identities(const fs::path& dir) {
    std::map<std::string, FileIdentity> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        struct stat st {};
        EXPECT_EQ(lstat(entry.path().c_str(), &st), 0);
        files[entry.path().filename().string()] = FileIdentity{st.st_ino, st.st_mtim};
    }
    return files;
}

class CaDownloadTest : public InstalledPackageTest {
protected:
    CaDownloadTest() : InstalledPackageTest(kWork) {}
};

// Compared after parsing, so spacing in the answer does not matter; the order of the pairs does.
const char* const kHeaders = R"([["content-disposition","attachment; filename=\"ca.crt\""]])";

TEST_F(CaDownloadTest, FirstDownloadMakesThePackageCa) {
    ASSERT_FALSE(fs::exists(kKeys));

    MethodResult r = CallMethod(kCaApi, "download", ParseJson("{}"), (kWork / "ca.crt").string());

    ASSERT_EQ(r.run.status, 0) << Describe({"download"}, r.run);
    EXPECT_TRUE(r.answer["success"].asBool());
    EXPECT_EQ(r.answer["download"]["headers"], ParseJson(kHeaders));
    struct stat st {};
    ASSERT_EQ(stat(kKeys.c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits too, so 02700 would fail as well as 0755.
    EXPECT_EQ(st.st_mode & 07777, 0700U);
    const std::string sent = ReadFile(kWork / "ca.crt");
    EXPECT_EQ(sent, ReadFile(kKeys / "ca.crt"));
    EXPECT_EQ(r.answer["download"]["size"].asUInt64(), sent.size());

    // Equal bytes alone would also pass for a file that is no certificate; openssl has to parse
    // this one and find the CA flag in it.
    ProgramResult text =
        RunProgram({"/usr/bin/openssl", "x509", "-noout", "-text", "-in", (kWork / "ca.crt").string()});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("CA:TRUE"), std::string::npos) << text.out;
}

TEST_F(CaDownloadTest, LaterDownloadsSendTheSameCaWithoutMakingANewOne) {
    MethodResult first = CallMethod(kCaApi, "download", ParseJson("{}"), (kWork / "first.crt").string());
    ASSERT_EQ(first.run.status, 0) << Describe({"download"}, first.run);
    const auto made = Identities(kKeys);
    // Guards the last comparison, which two empty listings would pass.
    ASSERT_TRUE(made.count("ca.crt"));

    // To standard output this time, with parameters that make no difference.
    MethodResult second = CallMethod(kCaApi, "download", ParseJson(R"({"force":true})"));
    ASSERT_EQ(second.run.status, 0) << Describe({"download"}, second.run);
    EXPECT_EQ(second.run.out, ReadFile(kWork / "first.crt"));
    EXPECT_EQ(second.answer["download"]["headers"], ParseJson(kHeaders));
    EXPECT_EQ(Identities(kKeys), made);
}

TEST_F(CaDownloadTest, KeptCaIsSentAsItIs) {
    // Whatever ca.crt holds is sent, and the script does not run.
    fs::create_directories(kKeys);
    // Text that is no certificate shows that the download does not parse or replace what it finds.
    WriteFile(kKeys / "ca.crt", "kept as it is\n");

    MethodResult r = CallMethod(kCaApi, "download", ParseJson("{}"));

    ASSERT_EQ(r.run.status, 0) << Describe({"download"}, r.run);
    EXPECT_EQ(r.run.out, "kept as it is\n");
    // Still one file: no key or other product of a generation has appeared beside ca.crt.
    EXPECT_EQ(Identities(kKeys).size(), 1U);
}

TEST_F(CaDownloadTest, DownloadThatCannotMakeTheCaIsAnError) {
    // Without the directory above the keys directory nothing can be made.
    fs::remove_all(kConfDir);

    MethodResult r = CallMethod(kCaApi, "download", ParseJson("{}"), (kWork / "ca.crt").string());

    EXPECT_EQ(r.run.status, 1) << Describe({"download"}, r.run);
    EXPECT_EQ(r.answer, ParseJson(R"({"success":false,"error":{"code":101,"data":null}})"));
    // The failure must leave neither an output file, not even an empty one, nor a half-made keys
    // directory.
    EXPECT_FALSE(fs::exists(kWork / "ca.crt"));
    EXPECT_FALSE(fs::exists(kKeys));
}

}  // namespace
