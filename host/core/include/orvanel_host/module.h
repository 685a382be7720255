// A loaded web API module: its two dispatch tables, the lookup of a method's
// rows in them, and the call of a method.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

#include "orvanel_host/answer.h"
#include "orvanel_host/module_library.h"
#include "orvanel_host/read_only_methods.h"
#include "platform/webapi_module.h"

namespace orvanel::host {

// The two rows of one method. Valid only while the Module that found it lives.
struct Method {
    APIHandler handler = nullptr;
    APICheckFunc check = nullptr;
    // Declared beside the module as one that only reads (see
    // read_only_methods.h): it runs without the package's lock.
    bool readOnly = false;
};

class Module {
public:
    // Throws HostError: kModuleLoad when the library does not load or its
    // list of read-only methods is malformed, kModuleSymbols when it lacks a
    // table symbol or a table is null.
    static Module Load(const std::string& path);

    // The method's handler and check rows, matched on the API name, the
    // version and the method name. A method is served only with both rows:
    // without its check it is as absent as without its handler.
    std::optional<Method> Find(const std::string& api, int32_t version, const std::string& method) const;

    // Finds the method and calls it; no matching row is answered with
    // kNoSuchMethod.
    Answer Serve(const std::string& api, int32_t version, const std::string& method, const Json::Value& params) const;

private:
    Module(ModuleLibrary library, const ApiEntry* handlers, const ApiCheckEntry* checks, ReadOnlyMethods readOnly)
        : library_(std::move(library)), handlers_(handlers), checks_(checks), readOnly_(std::move(readOnly)) {}

    ModuleLibrary library_;
    const ApiEntry* handlers_;
    const ApiCheckEntry* checks_;
    ReadOnlyMethods readOnly_;
};

// Runs the check and, when it lets the request through, the handler, over a
// request made of params, with a download sink alive around both, and turns
// what they left into an answer. Never throws for what the module does: an
// exception out of the module is logged to the system log and answered with
// kInternal.
Answer Invoke(const Method& method, const Json::Value& params);

}  // namespace orvanel::host
