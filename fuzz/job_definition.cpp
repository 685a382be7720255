// The service control's parser of job definitions, on arbitrary file text.
// It either refuses the text with a JobError or gives a definition whose
// paths are absolute and whose environment entries are NAME=VALUE.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "servicectl/job_definition.h"
#include "servicectl/job_error.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& value) {
    std::fprintf(stderr, "job definition: %s: %s\n", what, value.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace yelt::servicectl;
    JobDefinition definition;
    try {
        definition = ParseJobDefinition(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const JobError& e) {
        if (std::string_view(e.what()).empty()) {
            Fail("a refusal without its cause", "");
        }
        return 0;
    }
    if (definition.command.empty() || definition.command[0] != '/') {
        Fail("a command that is no absolute path", definition.command);
    }
    if (definition.workdir.empty() || definition.workdir[0] != '/') {
        Fail("a working directory that is no absolute path", definition.workdir);
    }
    if (definition.user && definition.user->empty()) {
        Fail("an empty user", "");
    }
    for (const std::string& entry : definition.env) {
        const auto equals = entry.find('=');
        if (equals == 0 || equals == std::string::npos) {
            Fail("an environment entry that is not NAME=VALUE", entry);
        }
    }
    return 0;
}
