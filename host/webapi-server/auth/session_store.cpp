/*
 * Keeps login sessions in memory, in one map guarded by one mutex. Create adds a session, Touch
 * finds it again by its id and may restart its idle time, and End drops it. A session lapses by
 * idle time or by age, but no timer runs: a lapsed entry stays in the map until Create sweeps,
 * Touch meets it or End removes it.
 */
#include "orvanel_auth/session_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "random_bytes.h"

namespace orvanel::host {

namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kSecretHexLength = 2 * kSecretBytes;

// The map is keyed by the SHA-256 of a session id, not by the id: the
// comparisons of a lookup then take a time that depends on digests, which
// tell a guesser nothing about the ids that are held.
std::string KeyOf(std::string_view id) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(id.data(), id.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("cannot hash a session id");
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must agree first.
bool EqualInConstantTime(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

SessionStore::SessionStore(SessionLimits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

Session SessionStore::Create() {
    // Drawn before the lock is taken, so a failing random source leaves the map as it was.
    Session session{Hex(RandomBytes(kSecretBytes)), Hex(RandomBytes(kSecretBytes))};
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    // Lapsed sessions go first, so that they do not cost a live one its place below.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.lastUsed >= limits_.idle || now - it->second.created >= limits_.absolute) {
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    // Leaves room for the new entry. The session created first goes, however recently it was used.
    // With a limit of 0 the map is emptied and the new session still goes in.
    while (!sessions_.empty() && sessions_.size() >= limits_.maxSessions) {
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            if (it->second.created < oldest->second.created) {
                oldest = it;
            }
        }
        sessions_.erase(oldest);
    }
    sessions_.insert_or_assign(KeyOf(session.id), Entry{session, now, now});
    return session;
}

std::optional<Session> SessionStore::Touch(std::string_view id, bool renew) {
    // Every id that was ever made has this length, so the length tells nothing.
    if (id.size() != kSecretHexLength) {
        return std::nullopt;
    }
    const std::string key = KeyOf(id);
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(key);
    if (it == sessions_.end() || !EqualInConstantTime(it->second.session.id, id)) {
        return std::nullopt;
    }
    Entry& entry = it->second;
    if (now - entry.lastUsed >= limits_.idle || now - entry.created >= limits_.absolute) {
        sessions_.erase(it);
        return std::nullopt;
    }
    // Only the idle time restarts; the age keeps counting from creation.
    if (renew) {
        entry.lastUsed = now;
    }
    return entry.session;
}

void SessionStore::End(std::string_view id) {
    if (id.size() != kSecretHexLength) {
        return;
    }
    const std::string key = KeyOf(id);
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(key);
    if (it != sessions_.end() && EqualInConstantTime(it->second.session.id, id)) {
        sessions_.erase(it);
    }
}

bool CsrfTokenMatches(const Session& session, std::string_view header) {
    // Without the first test, an empty token would match an empty header.
    return !session.csrfToken.empty() && EqualInConstantTime(session.csrfToken, header);
}

}  // namespace orvanel::host
