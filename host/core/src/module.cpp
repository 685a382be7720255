/*
 * Loads a module's library, keeps the two tables it hands out, and serves calls from them by API,
 * version and method name. Load refuses a module that lacks either table, Find joins a handler's
 * row with its check's row, and Serve passes the pair to Invoke. The table pointers come from the
 * library, so the Module owns the library for as long as it holds them.
 */
#include "orvanel_host/module.h"

#include <cstring>

#include "orvanel_host/host_error.h"

namespace orvanel::host {

namespace {

bool Matches(const char* api, int32_t version, const char* method, const std::string& wantApi, int32_t wantVersion,
             const std::string& wantMethod) {
    // The null tests come first because comparing a std::string with a null pointer is undefined.
    // FindRow stops at a null API name, but a row's method name could still be null.
    return api != nullptr && method != nullptr && version == wantVersion && wantApi == api && wantMethod == method;
}

// Both tables end with a row whose name is null.
template <typename Row>
const Row* FindRow(const Row* table, const std::string& api, int32_t version, const std::string& method) {
    // Rows are tried in order, so the first of two equal rows wins.
    for (const Row* row = table; row->api != nullptr; ++row) {
        if (Matches(row->api, row->version, row->method, api, version, method)) {
            return row;
        }
    }
    return nullptr;
}

}  // namespace

Module Module::Load(const std::string& path) {
    // Read before the library is opened: dlopen already runs a library's initializers, and a
    // module with a bad list is refused before that.
    ReadOnlyMethods readOnly = ReadOnlyMethods::ForModule(path);
    ModuleLibrary library = ModuleLibrary::Open(path);
    auto* getHandlers = reinterpret_cast<GetAPITableFunc>(library.Symbol(YELT_API_TABLE_SYMBOL));
    auto* getChecks = reinterpret_cast<GetAPICheckTableFunc>(library.Symbol(YELT_API_CHECK_TABLE_SYMBOL));
    if (getHandlers == nullptr || getChecks == nullptr) {
        // When both symbols are missing, the message names the handlers' table only.
        throw HostError(
            HostErrorCode::kModuleSymbols,
            path + ": no " + (getHandlers == nullptr ? YELT_API_TABLE_SYMBOL : YELT_API_CHECK_TABLE_SYMBOL));
    }
    const ApiEntry* handlers = getHandlers();
    const ApiCheckEntry* checks = getChecks();
    if (handlers == nullptr || checks == nullptr) {
        throw HostError(HostErrorCode::kModuleSymbols,
                        path + ": " + (handlers == nullptr ? YELT_API_TABLE_SYMBOL : YELT_API_CHECK_TABLE_SYMBOL) +
                            " returned no table");
    }
    return Module(std::move(library), handlers, checks, std::move(readOnly));
}

// A method exists only when both tables have its row and both functions are set, so a handler
// without a check is never called unchecked. The read-only mark is passed on for the caller to act
// on: neither Serve nor Invoke takes a lock.
std::optional<Method> Module::Find(const std::string& api, int32_t version, const std::string& method) const {
    const ApiEntry* handlerRow = FindRow(handlers_, api, version, method);
    const ApiCheckEntry* checkRow = FindRow(checks_, api, version, method);
    if (handlerRow == nullptr || checkRow == nullptr || handlerRow->handler == nullptr || checkRow->check == nullptr) {
        return std::nullopt;
    }
    return Method{handlerRow->handler, checkRow->check, readOnly_.Contains(api, version, method)};
}

Answer Module::Serve(const std::string& api, int32_t version, const std::string& method,
                     const Json::Value& params) const {
    std::optional<Method> found = Find(api, version, method);
    if (!found) {
        return Answer::Error(ToInt(HostErrorCode::kNoSuchMethod));
    }
    return Invoke(*found, params);
}

}  // namespace orvanel::host
