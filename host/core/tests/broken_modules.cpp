// Modules that a host must refuse, chosen by a definition at build time.
#include "platform/webapi_module.h"

#if defined(ORVANEL_NULL_TABLE)
extern "C" {
__attribute__((visibility("default"))) const ApiEntry* GetAPITable() { return nullptr; }
__attribute__((visibility("default"))) const ApiCheckEntry* GetAPICheckTable() { return nullptr; }
}
#elif defined(ORVANEL_UNRESOLVED)
// Left undefined on purpose: loading with RTLD_NOW must fail.
extern "C" int orvanel_symbol_nobody_defines();
extern "C" __attribute__((visibility("default"))) int Uses() { return orvanel_symbol_nobody_defines(); }
#else
extern "C" __attribute__((visibility("default"))) int NotAModuleTable() { return 0; }
#endif
