// The answer to a login that the throttle holds back: 429 with the seconds
// to wait in Retry-After, whether the address must wait after its failures or
// already has its logins in their check.
#pragma once

#include "http_reply.h"
#include "orvanel_auth/login_throttle.h"

namespace orvanel::host {

Reply LoginRefusal(const LoginThrottle::Admission& admission);

}  // namespace orvanel::host
