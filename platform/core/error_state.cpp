#include <string>

#include "core/core_impl.h"

namespace yelt::core {
namespace {

struct ErrorState {
    int code = 0;
    std::string file;
    int line = 0;
};

// Each thread sees only the errors of its own calls, like errno.
thread_local ErrorState tError;

}  // namespace

void ErrSet(int code, const char* file, int line) {
    std::string name = file != nullptr ? file : "";
    const auto slash = name.find_last_of('/');
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    tError.code = code;
    tError.file = std::move(name);
    tError.line = line;
}

int ErrGet() { return tError.code; }

const char* ErrorGetFile() { return tError.file.c_str(); }

int ErrorGetLine() { return tError.line; }

}  // namespace yelt::core
