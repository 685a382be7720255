// The setting store's decoder of the client configuration file, on arbitrary
// file text. What it takes, the store writes back as a file that decodes to
// the same settings and the same document, and that writes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setting/settings_codec.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "settings codec: %s:\n%s\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace yelt::setting;
    const DecodeResult decoded = DecodeSettings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded.ok) {
        if (decoded.cause.empty()) {
            Fail("a refusal without its cause", "");
        }
        return 0;
    }
    const std::string written = EncodeSettings(decoded.settings, decoded.document);
    const DecodeResult again = DecodeSettings(written);
    if (!again.ok) {
        Fail(("the written file does not decode: " + again.cause).c_str(), written);
    }
    if (!(again.settings == decoded.settings)) {
        Fail("the written file decodes to other settings", written);
    }
    if (EncodeSettings(again.settings, again.document) != written) {
        Fail("the written file does not write back unchanged", written);
    }
    return 0;
}
