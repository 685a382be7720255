/*
 * Asks systemd for one property of a unit through libsystemd functions looked up at run time, so
 * this code has no link-time need of the library. A question takes the shared table of function
 * pointers, opens its own connection, bounds the wait, encodes the unit name as an object path and
 * reads the property. A failure at any of these steps gives nullopt, without telling which step it
 * was. The table is filled once and only read afterwards.
 */
#include "servicectl/unit_bus.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>

#include <memory>

#include "common/freed_by.h"

namespace yelt::servicectl {

namespace {

constexpr const char* kLibsystemd = "libsystemd.so.0";
constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kUnitPaths = "/org/freedesktop/systemd1/unit";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";

// The few functions of libsystemd that a question needs.
struct SdBus {
    decltype(&sd_bus_open_system) openSystem = nullptr;
    decltype(&sd_bus_set_method_call_timeout) setMethodCallTimeout = nullptr;
    decltype(&sd_bus_path_encode) pathEncode = nullptr;
    decltype(&sd_bus_get_property_string) getPropertyString = nullptr;
    decltype(&sd_bus_error_free) errorFree = nullptr;
    decltype(&sd_bus_flush_close_unref) flushCloseUnref = nullptr;
};

// F is deduced from the member that receives the pointer. The compiler cannot compare it with the
// name, so the two must be of the same function.
template <typename F>
bool Find(void* handle, const char* name, F* out) {
    *out = reinterpret_cast<F>(::dlsym(handle, name));
    return *out != nullptr;
}

// Loaded once for the process; nullptr when libsystemd or one of its
// functions is missing.
const SdBus* Library() {
    struct Loaded {
        std::unique_ptr<void, common::FreedBy<::dlclose>> handle;
        SdBus bus;
        bool complete = false;
        Loaded() : handle(::dlopen(kLibsystemd, RTLD_NOW | RTLD_LOCAL)) {
            void* h = handle.get();
            // The chain stops at the first name not found and complete stays false, so callers get
            // a full table or none and need not test single pointers.
            complete = h != nullptr && Find(h, "sd_bus_open_system", &bus.openSystem) &&
                       Find(h, "sd_bus_set_method_call_timeout", &bus.setMethodCallTimeout) &&
                       Find(h, "sd_bus_path_encode", &bus.pathEncode) &&
                       Find(h, "sd_bus_get_property_string", &bus.getPropertyString) &&
                       Find(h, "sd_bus_error_free", &bus.errorFree) &&
                       Find(h, "sd_bus_flush_close_unref", &bus.flushCloseUnref);
        }
    };
    // Threads that arrive together wait here while one of them loads. A failed load is kept too:
    // later calls get nullptr without another try.
    static const Loaded loaded;
    return loaded.complete ? &loaded.bus : nullptr;
}

}  // namespace

std::optional<std::string> UnitActiveStateOverBus(const std::string& unit) {
    const SdBus* sd = Library();
    if (sd == nullptr) {
        return std::nullopt;
    }
    sd_bus* raw = nullptr;
    if (sd->openSystem(&raw) < 0) {
        return std::nullopt;
    }
    const auto close = [sd](sd_bus* bus) { sd->flushCloseUnref(bus); };
    // Closes the connection on every return below.
    const std::unique_ptr<sd_bus, decltype(close)> bus(raw, close);
    // sd-bus counts in microseconds: 5000 ms become 5000000.
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(kBusAnswerWait);
    if (sd->setMethodCallTimeout(bus.get(), static_cast<uint64_t>(wait.count())) < 0) {
        return std::nullopt;
    }
    // The unit's object, as systemctl names it: systemd loads the unit when
    // it is asked about, so one call answers for a unit not yet loaded too.
    char* pathText = nullptr;
    // Characters that an object path cannot hold are escaped: "a.service" ends the path as
    // "a_2eservice".
    if (sd->pathEncode(kUnitPaths, unit.c_str(), &pathText) < 0) {
        return std::nullopt;
    }
    const std::unique_ptr<char, decltype(&::free)> path(pathText, &::free);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* stateText = nullptr;
    const int status =
        sd->getPropertyString(bus.get(), kSystemd, path.get(), kUnitInterface, "ActiveState", &error, &stateText);
    // Freed before the status is tested, so that both outcomes release it.
    sd->errorFree(&error);
    if (status < 0 || stateText == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<char, decltype(&::free)> state(stateText, &::free);
    return std::string(state.get());
}

}  // namespace yelt::servicectl
