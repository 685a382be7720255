// Every method's check function on arbitrary parameters, through the host
// core as a server calls it. The first byte picks the method, the rest is the
// parameters' JSON text; a text the host refuses goes no further, as it never
// would reach the module. A check that refuses must leave its error, and one
// that lets the request through must leave no answer, for the handler's answer
// to be the only one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "installed_module.h"
#include "platform/webapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvanel;
    const std::optional<fuzz::MethodInput> input = fuzz::ReadMethodInput(data, size);
    if (!input) {
        return 0;
    }
    const fuzz::MethodName& name = *input->name;
    const host::Method method = fuzz::FindMethod(name);

    YELT::APIRequest request(input->params);
    YELT::APIResponse response;
    const bool passed = method.check(&request, &response);
    const YELT::APIResponse::State state = response.GetState();
    if (passed && state != YELT::APIResponse::State::kNone) {
        std::fprintf(stderr, "%s %s: the check let the request through with an answer\n", name.api, name.method);
        std::abort();
    }
    if (!passed) {
        const Json::Value& refusal = response.Data();
        // A refusal names the parameter and why, for the page to show.
        if (state != YELT::APIResponse::State::kError || response.ErrorCode() != 120 || !refusal.isObject() ||
            !refusal["name"].isString() || !refusal["reason"].isString()) {
            std::fprintf(stderr, "%s %s: a refusal without its error 120 {name, reason}\n", name.api, name.method);
            std::abort();
        }
    }
    return 0;
}
