// Writing an answer out into a file replaced atomically.
#pragma once

#include <string>

namespace orvanel::host {

// Replaces the file at path with data: a temporary file in the same directory,
// written, synced, renamed over path, and the directory synced, so that a
// reader sees the old file or the whole new one. Mode 0666 less the umask.
// Empty on success, else what failed.
std::string WriteFileAtomically(const std::string& path, const std::string& data);

}  // namespace orvanel::host
