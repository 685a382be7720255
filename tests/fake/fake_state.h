// Internal to the fake: what its parts tell the state besides the call log.
#pragma once

namespace fake {

void countSave();

}  // namespace fake
