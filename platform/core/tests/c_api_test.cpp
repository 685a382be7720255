// The C functions as the module calls them, through libyeltcore.so.6.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ylibc.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using orvanel::test::ReadFile;
using orvanel::test::TempDir;

constexpr const char* kHelper = CORE_CHILD_HELPER;

TEST(YLIBCExecl, ArgumentListReachesProgram) {
    TempDir dir;
    const std::string out = dir / "args";
    ASSERT_EQ(YLIBCExecl(kHelper, 187, "args", out.c_str(), "a b", "'c'", nullptr), 0);
    // The length is given because the text holds null bytes: "a b" and "'c'" with a terminator
    // each make 4 + 4 = 8. The space and quotes arrive unchanged, as no shell splits them.
    EXPECT_EQ(ReadFile(out), std::string("a b\0'c'\0", 8));
    // A program that runs but exits with a nonzero status counts as a failure, with its own error
    // code.
    EXPECT_LT(YLIBCExecl(kHelper, 187, "exit", "1", nullptr), 0);
    EXPECT_EQ(YLIBCErrGet(), YLIBC_ERR_EXIT_STATUS);
}

TEST(YLIBCExec, StopsAtFirstNullAndReportsFailure) {
    TempDir dir;
    const std::string out = dir / "args";
    ASSERT_EQ(YLIBCExec(kHelper, "args", out.c_str(), "only", nullptr), 0);
    EXPECT_EQ(ReadFile(out), std::string("only\0", 5));

    // A program that cannot be started reports the cause, ENOENT, and the error also carries the
    // file and line that raised it.
    EXPECT_NE(YLIBCExec("/nonexistent/mkcert.sh", "/tmp", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(YLIBCErrGet(), ENOENT);
    EXPECT_GT(std::strlen(YLIBCErrorGetFile()), 0u);
    EXPECT_GT(YLIBCErrorGetLine(), 0);
}

TEST(YLIBCPopen, ReadsOutput) {
    FILE* stream = YLIBCPopen(kHelper, "r", "print", "hash\n", nullptr);
    ASSERT_NE(stream, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    // Source and destination are the same buffer, so trimming has to work in place.
    ASSERT_EQ(YLIBCStrTrimSpace(line, line), 0);
    EXPECT_STREQ(line, "hash");
    EXPECT_EQ(YLIBCPclose(stream), 0);
}

TEST(YLIBCFileSetKeys, ThroughTheHash) {
    TempDir dir;
    const std::string path = dir / "enable_services";
    YLIBCSzHash* hash = YLIBCSzHashAlloc(1024);
    ASSERT_NE(hash, nullptr);
    YLIBCSzHashSetValue(&hash, "pkg-Orvanel-client", "yes");
    EXPECT_EQ(YLIBCFileSetKeys(path.c_str(), hash, 0, "%s=\"%s\"\n"), 0);
    // The hash still belongs to the caller after the keys are written, so it can be read here and
    // must be freed below.
    EXPECT_STREQ(YLIBCSzHashGetValue(hash, "pkg-Orvanel-client"), "yes");
    YLIBCSzHashFree(hash);
    YLIBCSzHashFree(nullptr);
    EXPECT_EQ(ReadFile(path), "pkg-Orvanel-client=\"yes\"\n");
    EXPECT_NE(YLIBCFileExist(path.c_str()), 0);
}

TEST(YLIBCMisc, Utf8BomAndDirectories) {
    TempDir dir;
    EXPECT_NE(YLIBCUnicodeIsUTF8("\xEF\xBB\xBF-----BEGIN CERTIFICATE-----\n"), 0);
    // C0 80 is an overlong encoding of the null character, which UTF-8 forbids.
    EXPECT_EQ(YLIBCUnicodeIsUTF8("\xC0\x80"), 0);
    const std::string path = dir / "ca.crt";
    orvanel::test::WriteFile(path, "\xEF\xBB\xBFx");
    EXPECT_EQ(YLIBCFileUTF8BomStrip(path.c_str()), 0);
    EXPECT_EQ(ReadFile(path), "x");
    // Neither "conf" nor "client_keys" exists yet, so both levels must be created, and the
    // trailing slash must be accepted.
    const std::string keys = dir / "conf/client_keys/";
    EXPECT_EQ(YELTFSMkdirP(keys.c_str(), 0, 0, -1, -1, 0755), 0);
    EXPECT_NE(YLIBCFileExist(keys.c_str()), 0);
}

}  // namespace
