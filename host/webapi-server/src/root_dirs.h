// The directories of a package root that the server and the package's
// programs write in, checked before anything is written there. A directory
// reached through a symbolic link would take the uploads, the lock, the keys
// or the CA to wherever the link points; one that another user may change
// would let that user put a password hash or a key pair of their own in its
// place.
#pragma once

#include <string>

namespace orvanel::host {

// Below the root; each is walked from the root one name at a time.
inline constexpr const char* kPackageDirs[] = {
    "var",
    "var/run",
    "var/log",
    "var/spool",
    "var/webapi-uploads",
    "service/conf",
    "service/conf/keys",
    "service/conf/client_keys",
};

// Checks the root open at `root` and, never following a link, each of
// kPackageDirs that is present and every directory below the kept parts
// (var/, service/conf/). Each must be a directory, not a symbolic link, of
// this user's, and writable by no group and no other user; nothing is
// changed. `shownRoot` names the root in the messages. Empty when all hold,
// else a message that names the first directory at fault and what to do.
std::string CheckPackageDirs(int root, const std::string& shownRoot);

// The same for the root at `packageRoot`, which itself may be reached
// through a link (an appliance may link the package root into its volume).
std::string CheckPackageDirs(const std::string& packageRoot);

}  // namespace orvanel::host
