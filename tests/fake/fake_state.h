// Internal to the fake: what its parts tell the state besides the call log.
#pragma once

namespace orvanel::test::fake {

void countSave();

}  // namespace orvanel::test::fake
