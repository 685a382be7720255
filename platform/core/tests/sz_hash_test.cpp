/*
 * Takes a YLIBCSzHash through allocation, lookup, setting, replacing and freeing, then through
 * refused arguments. A key never set gives null, whereas one set to an empty text gives that empty
 * text, so callers can tell them apart.
 */
#include <gtest/gtest.h>

#include "core/core_impl.h"

namespace yelt::core {
namespace {

TEST(SzHash, SetReplaceGet) {
    YLIBCSzHash* hash = SzHashAlloc(1024);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(SzHashGetValue(hash, "pkg-Orvanel-client"), nullptr);
    EXPECT_EQ(SzHashSetValue(&hash, "pkg-Orvanel-client", "no"), 0);
    EXPECT_EQ(SzHashSetValue(&hash, "pkg-Orvanel-client", "yes"), 0);
    EXPECT_EQ(SzHashSetValue(&hash, "other", ""), 0);
    EXPECT_STREQ(SzHashGetValue(hash, "pkg-Orvanel-client"), "yes");
    EXPECT_STREQ(SzHashGetValue(hash, "other"), "");
    SzHashFree(hash);
}

TEST(SzHash, BadArgumentsFail) {
    YLIBCSzHash* none = nullptr;
    // A null hash behind the address is refused; no new one is allocated for the caller.
    EXPECT_LT(SzHashSetValue(&none, "k", "v"), 0);
    EXPECT_EQ(ErrGet(), YLIBC_ERR_BAD_ARGUMENT);
    YLIBCSzHash* hash = SzHashAlloc(1);
    EXPECT_LT(SzHashSetValue(&hash, nullptr, "v"), 0);
    EXPECT_LT(SzHashSetValue(&hash, "k", nullptr), 0);
    EXPECT_EQ(SzHashAlloc(-1), nullptr);
    SzHashFree(hash);
    SzHashFree(nullptr);
}

}  // namespace
}  // namespace yelt::core
