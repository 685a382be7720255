#include "orvanel_auth/password_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/atomic_file.h"
#include "common/regular_file.h"
#include "random_bytes.h"

namespace orvanel::host {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// A stored line asking for more rounds than this would hold every login for
// seconds; it is taken as damaged rather than obeyed.
constexpr int kMaxIterations = 10'000'000;
// Far above any stored line; anything larger is not the password file.
constexpr std::size_t kMaxStoredFileBytes = 4096;
constexpr std::size_t kMaxPasswordFileBytes = 4096;
constexpr std::size_t kRandomPasswordLength = 20;

struct StoredForm {
    int iterations = 0;
    std::string salt;
    std::string hash;
};

std::string EncodeBase64(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

// Exactly `size` bytes from their one canonical base64 text: EVP_DecodeBlock
// alone skips surrounding blanks and counts padding as zero bytes, so what it
// gives is encoded again and must come out as the text that was read.
std::optional<std::string> DecodeBase64(std::string_view text, std::size_t size) {
    if (text.size() != 4 * ((size + 2) / 3)) {
        return std::nullopt;
    }
    std::string bytes(text.size() / 4 * 3, '\0');
    const int decoded =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<std::size_t>(decoded) < size) {
        return std::nullopt;
    }
    bytes.resize(size);
    if (EncodeBase64(bytes) != text) {
        return std::nullopt;
    }
    return bytes;
}

// Digits only, no sign, no leading zero, within the bound.
std::optional<int> ParseIterations(std::string_view text) {
    if (text.empty() || text.front() == '0') {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > kMaxIterations) {
        return std::nullopt;
    }
    return value;
}

std::optional<StoredForm> ParseStored(std::string_view stored) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dollar = stored.find('$', start);
        fields.push_back(
            stored.substr(start, dollar == std::string_view::npos ? std::string_view::npos : dollar - start));
        if (dollar == std::string_view::npos || fields.size() > 4) {
            break;
        }
        start = dollar + 1;
    }
    if (fields.size() != 4 || fields[0] != kScheme) {
        return std::nullopt;
    }
    const std::optional<int> iterations = ParseIterations(fields[1]);
    std::optional<std::string> salt = DecodeBase64(fields[2], kSaltBytes);
    std::optional<std::string> hash = DecodeBase64(fields[3], kHashBytes);
    if (!iterations || !salt || !hash) {
        return std::nullopt;
    }
    return StoredForm{*iterations, std::move(*salt), std::move(*hash)};
}

// The key is wiped when its owner goes, so that no copy of a hash of a
// tried password stays in freed memory.
class DerivedKey {
public:
    DerivedKey() = default;
    ~DerivedKey() { OPENSSL_cleanse(bytes_, sizeof bytes_); }
    DerivedKey(const DerivedKey&) = delete;
    DerivedKey& operator=(const DerivedKey&) = delete;

    unsigned char* Data() { return bytes_; }
    std::string_view View() const { return {reinterpret_cast<const char*>(bytes_), sizeof bytes_}; }

private:
    unsigned char bytes_[kHashBytes] = {};
};

bool Derive(std::string_view password, std::string_view salt, int iterations, DerivedKey& key) {
    if (password.size() > INT_MAX) {
        return false;
    }
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                             iterations, EVP_sha256(), static_cast<int>(kHashBytes), key.Data()) == 1;
}

std::string FirstLine(std::string_view content) {
    std::string_view line = content.substr(0, content.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return std::string(line);
}

// Characters as a person types them: a UTF-8 sequence counts once, so that a
// password of accented letters is not taken for twice its length.
std::size_t CharacterCount(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string PasswordFilePath(const std::string& packageRoot) { return packageRoot + "/service/conf/webapi.password"; }

std::string HashPassword(std::string_view password, int iterations) {
    if (iterations < 1 || iterations > kMaxIterations) {
        throw std::invalid_argument("password hash iterations out of range: " + std::to_string(iterations));
    }
    const std::string salt = RandomBytes(kSaltBytes);
    DerivedKey key;
    if (!Derive(password, salt, iterations, key)) {
        throw std::runtime_error("cannot hash the password");
    }
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + EncodeBase64(salt) + "$" +
           EncodeBase64(key.View());
}

bool VerifyPassword(std::string_view stored, std::string_view password) {
    const std::optional<StoredForm> form = ParseStored(stored);
    if (!form) {
        return false;
    }
    DerivedKey key;
    if (!Derive(password, form->salt, form->iterations, key)) {
        return false;
    }
    return CRYPTO_memcmp(key.Data(), form->hash.data(), kHashBytes) == 0;
}

std::string RandomPassword() {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Bytes at or above the largest multiple of the alphabet's size are
    // dropped, so that every character is equally likely.
    constexpr unsigned kUsable = 256 / kAlphabet.size() * kAlphabet.size();
    std::string password;
    // Each byte is kept with a chance of 248/256, so a handful of rounds is
    // all it ever takes; the bound only stops a source gone wrong.
    for (int round = 0; round < 64 && password.size() < kRandomPasswordLength; ++round) {
        for (const char c : RandomBytes(kRandomPasswordLength)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < kUsable && password.size() < kRandomPasswordLength) {
                password += kAlphabet[byte % kAlphabet.size()];
            }
        }
    }
    if (password.size() < kRandomPasswordLength) {
        throw std::runtime_error("the system's random source failed");
    }
    return password;
}

std::optional<std::string> LoadPasswordHash(const std::string& path) {
    const yelt::common::RegularFile file = yelt::common::ReadRegularFile(path, kMaxStoredFileBytes);
    if (file.status == yelt::common::RegularFile::Status::kMissing) {
        return std::nullopt;
    }
    if (!file.Ok()) {
        throw std::runtime_error("cannot read the password hash " + path + ": " + file.cause);
    }
    std::string_view content = file.content;
    if (!content.empty() && content.back() == '\n') {
        content.remove_suffix(1);
    }
    if (!ParseStored(content)) {
        throw std::runtime_error("the password hash " + path + " is damaged: not one line of " + std::string(kScheme) +
                                 "$ITERATIONS$SALT$HASH");
    }
    return std::string(content);
}

void SavePasswordHash(const std::string& path, const std::string& stored) {
    if (!ParseStored(stored)) {
        throw std::runtime_error("cannot save the password hash " + path + ": not a stored password form");
    }
    // Mode 0600 whatever an earlier file had: only the server reads it.
    const yelt::common::ReplaceResult result = yelt::common::ReplaceFile(
        path, stored + "\n", yelt::common::ReplaceMode{0600, std::nullopt, yelt::common::KeepExisting::kNothing});
    // A new file in place whose directory could not be synced is the
    // password in force; only its surviving a power cut is in doubt.
    if (!result.InPlace()) {
        throw std::runtime_error("cannot save the password hash " + path + ": " +
                                 yelt::common::DescribeFailure(result));
    }
}

std::string ReadPasswordFile(const std::string& path) {
    const yelt::common::RegularFile file = yelt::common::ReadRegularFile(path, kMaxPasswordFileBytes);
    if (file.status == yelt::common::RegularFile::Status::kTooLarge) {
        throw std::runtime_error("the password file " + path + " is larger than 4 KiB");
    }
    if (!file.Ok()) {
        throw std::runtime_error("cannot read the password file " + path + ": " + file.cause);
    }
    return PasswordFromText(file.content, "the password file " + path, "the password in " + path);
}

std::string PasswordFromText(std::string_view text, const std::string& source, const std::string& named) {
    if (text.size() > kMaxPasswordFileBytes) {
        throw std::runtime_error(source + " is larger than 4 KiB");
    }
    if (text.find('\0') != std::string_view::npos) {
        throw std::runtime_error(source + " holds a NUL byte");
    }
    std::string password = FirstLine(text);
    if (password.empty()) {
        throw std::runtime_error(source + " holds no password on its first line");
    }
    if (CharacterCount(password) < kMinPasswordCharacters) {
        throw std::runtime_error(named + " is too short: a password needs at least " +
                                 std::to_string(kMinPasswordCharacters) + " characters");
    }
    return password;
}

}  // namespace orvanel::host
