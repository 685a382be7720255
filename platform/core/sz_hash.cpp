/*
 * Keeps string pairs in an ordered map behind a handle, and turns bad arguments and exhausted
 * memory into a recorded error plus a failure result, so neither reaches the caller as an
 * exception.
 */
#include "core/sz_hash.h"

#include <cerrno>
#include <memory>
#include <new>

#include "core/raise_error.h"

namespace yelt::core {

YLIBCSzHash* SzHashAlloc(int size) {
    if (size < 0) {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    try {
        // Ownership passes to the caller, who gives it back to SzHashFree.
        return std::make_unique<YLIBCSzHash>().release();
    } catch (const std::bad_alloc&) {
        YELT_CORE_RAISE(ENOMEM);
        return nullptr;
    }
}

// Setting a key that is already present replaces its value.
int SzHashSetValue(YLIBCSzHash** hash, const char* key, const char* value) {
    if (hash == nullptr || *hash == nullptr || key == nullptr || value == nullptr) {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    try {
        (*hash)->values.insert_or_assign(key, value);
    } catch (const std::bad_alloc&) {
        YELT_CORE_RAISE(ENOMEM);
        return -1;
    }
    return 0;
}

// An absent key gives null with no error recorded. The returned text belongs to the map and lasts
// until that key is set again or the hash is freed.
const char* SzHashGetValue(const YLIBCSzHash* hash, const char* key) {
    if (hash == nullptr || key == nullptr) {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    const auto found = hash->values.find(std::string_view(key));
    return found == hash->values.end() ? nullptr : found->second.c_str();
}

void SzHashFree(YLIBCSzHash* hash) { std::unique_ptr<YLIBCSzHash> owner(hash); }

}  // namespace yelt::core
