// Records the calling thread's last error at the place where it is detected.
#pragma once

#include "core/core_impl.h"

#define YELT_CORE_RAISE(code) ::yelt::core::ErrSet((code), __FILE__, __LINE__)
