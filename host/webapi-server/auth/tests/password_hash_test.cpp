// The stored form of a password: what verifies, what does not, and what the
// parser refuses however close it comes to a good line.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "orvanel_auth/password_store.h"

namespace orvanel::host {
namespace {

using namespace std::string_view_literals;

// Rounds that keep the tests quick; one test below uses the real count.
constexpr int kFewIterations = 1000;

// PBKDF2-HMAC-SHA256 of "correct horse" with the salt 00 01 .. 0f and 1000
// rounds, as `openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt
// pass:'correct horse' -kdfopt hexsalt:000102030405060708090a0b0c0d0e0f
// -kdfopt iter:1000 PBKDF2` gives it: a line that another implementation made.
constexpr std::string_view kKnownLine =
    "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ=";
constexpr std::string_view kKnownPassword = "correct horse";

struct Fields {
    std::string scheme, iterations, salt, hash;
};

Fields Split(const std::string& line) {
    Fields f;
    std::string* out[] = {&f.scheme, &f.iterations, &f.salt, &f.hash};
    std::size_t field = 0;
    for (const char c : line) {
        if (c == '$') {
            ++field;
        } else if (field < 4) {
            *out[field] += c;
        }
    }
    EXPECT_EQ(field, 3u) << line;
    return f;
}

struct RoundTripCase {
    const char* name;
    std::string_view password;
    std::string_view wrong;
};

constexpr RoundTripCase kRoundTripCases[] = {
    {"letters", "hunter2", "hunter3"},
    {"a wrong password that only adds a character", "hunter2", "hunter2 "},
    {"a wrong password that is a prefix", "a long passphrase of words", "a long passphrase of word"},
    {"empty against one character", ""sv, "x"},
    {"UTF-8 text", "pässwörd ✓", "passwörd ✓"},
    {"a NUL byte inside", "before\0after"sv, "before"sv},
    {"dollar signs, which separate the stored fields", "$1000$x$y", "$1000$x$z"},
};

TEST(PasswordHashTest, TheHashVerifiesItsPasswordAndNoOther) {
    for (const RoundTripCase& c : kRoundTripCases) {
        SCOPED_TRACE(c.name);
        const std::string stored = HashPassword(c.password, kFewIterations);
        const Fields f = Split(stored);
        EXPECT_EQ(f.scheme, "pbkdf2-sha256");
        EXPECT_EQ(f.iterations, "1000");
        EXPECT_EQ(f.salt.size(), 24u) << "16 bytes in base64";
        EXPECT_EQ(f.hash.size(), 44u) << "32 bytes in base64";
        EXPECT_TRUE(VerifyPassword(stored, c.password));
        EXPECT_FALSE(VerifyPassword(stored, c.wrong));
    }
}

TEST(PasswordHashTest, ALineMadeElsewhereVerifies) {
    EXPECT_TRUE(VerifyPassword(kKnownLine, kKnownPassword));
    EXPECT_FALSE(VerifyPassword(kKnownLine, "correct horse battery"));
}

TEST(PasswordHashTest, TheRoundsAreReadFromTheLine) {
    // Made with a lower count than today's, and still good.
    const std::string older = HashPassword("pw", 2000);
    EXPECT_TRUE(VerifyPassword(older, "pw"));
    // The same salt and hash with another count in front must fail: the count
    // is what the hash was made with, not decoration.
    EXPECT_FALSE(VerifyPassword(
        "pbkdf2-sha256$1001$AAECAwQFBgcICQoLDA0ODw==$yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ=", kKnownPassword));
    EXPECT_TRUE(VerifyPassword(
        "pbkdf2-sha256$1001$AAECAwQFBgcICQoLDA0ODw==$cxMt7KkYa6DbZxYaAM+xQle1JzwlS47CN3VlkrT4tOg=", kKnownPassword));
}

TEST(PasswordHashTest, ByDefaultTheHashTakesTheFullRounds) {
    const std::string stored = HashPassword("slow to guess");
    EXPECT_EQ(Split(stored).iterations, std::to_string(kPasswordIterations));
    EXPECT_EQ(kPasswordIterations, 600000);
    EXPECT_TRUE(VerifyPassword(stored, "slow to guess"));
}

TEST(PasswordHashTest, EachHashHasItsOwnSalt) {
    const Fields first = Split(HashPassword("same", kFewIterations));
    const Fields second = Split(HashPassword("same", kFewIterations));
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.hash, second.hash);
}

TEST(PasswordHashTest, RoundsOutOfRangeAreRefused) {
    for (const int iterations : {0, -1, 10'000'001}) {
        SCOPED_TRACE(iterations);
        EXPECT_THROW(HashPassword("pw", iterations), std::invalid_argument);
    }
}

TEST(PasswordHashTest, ARandomPasswordIsTwentyLettersAndDigits) {
    const std::string first = RandomPassword();
    const std::string second = RandomPassword();
    for (const std::string& password : {first, second}) {
        ASSERT_EQ(password.size(), 20u);
        for (const char c : password) {
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << password;
        }
    }
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace orvanel::host
