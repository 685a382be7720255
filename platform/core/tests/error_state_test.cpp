/*
 * Checks the record a failing call leaves behind: a code, the base name of the source file and a
 * line, kept separately for each thread. Exec and MkdirP fill it by really failing in the first
 * test, while the others set it by hand with ErrSet.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/core_impl.h"

namespace yelt::core {
namespace {

TEST(ErrorState, FailureRecordsCodeFileAndLine) {
    ASSERT_LT(Exec("/nonexistent/mkcert.sh", YLIBC_EXEC_DEFAULT, {"/var/packages/x"}), 0);
    EXPECT_EQ(ErrGet(), ENOENT);
    const std::string file = ErrorGetFile();
    EXPECT_EQ(file.find('/'), std::string::npos) << file;
    EXPECT_EQ(file, "child_process.cpp");
    EXPECT_GT(ErrorGetLine(), 0);

    ASSERT_LT(MkdirP("", 0, 0, -1, -1, 0755), 0);
    EXPECT_EQ(ErrGet(), YLIBC_ERR_BAD_ARGUMENT);
    EXPECT_STREQ(ErrorGetFile(), "mkdir_p.cpp");
}

TEST(ErrorState, SetByHandKeepsBasename) {
    ErrSet(42, "/some/dir/source.cpp", 7);
    EXPECT_EQ(ErrGet(), 42);
    EXPECT_STREQ(ErrorGetFile(), "source.cpp");
    EXPECT_EQ(ErrorGetLine(), 7);
}

TEST(ErrorState, EachThreadHasItsOwn) {
    ErrSet(1, "main.cpp", 1);
    std::thread other([] {
        // The new thread sees code 0 and an empty file name although the main thread has already
        // recorded code 1.
        EXPECT_EQ(ErrGet(), 0);
        EXPECT_STREQ(ErrorGetFile(), "");
        ErrSet(2, "other.cpp", 2);
    });
    other.join();
    EXPECT_EQ(ErrGet(), 1);
    EXPECT_STREQ(ErrorGetFile(), "main.cpp");
}

}  // namespace
}  // namespace yelt::core
