// What the method targets share: the module as installed in the sandbox's
// package root, loaded once, and the package's mutable files put back as a
// fresh install has them before every input, so that an input's outcome does
// not hang on the inputs before it and a crash reproduces from its file alone.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "orvanel_host/module.h"

namespace orvanel::fuzz {

inline constexpr const char* kPackageRoot = "/var/packages/Orvanel/target";
inline constexpr const char* kClientApi = "YELT.Orvanel.Client";
inline constexpr const char* kCaApi = "YELT.Orvanel.Client.CA";

struct MethodName {
    const char* api;
    const char* method;
};

// Every method the module serves, in a fixed order: an input's first byte picks one.
inline constexpr MethodName kMethods[] = {
    {kClientApi, "get"}, {kClientApi, "set"}, {kClientApi, "test"}, {kCaApi, "upload"}, {kCaApi, "download"},
};
inline constexpr std::size_t kMethodCount = sizeof kMethods / sizeof kMethods[0];

// An input of a method target: its first byte picks the method, the rest is
// the parameters' JSON text, read as every host reads it.
struct MethodInput {
    const MethodName* name;
    Json::Value params;
};

// Nothing when the text is no parameters a host would take.
std::optional<MethodInput> ReadMethodInput(const uint8_t* data, std::size_t size);

// The installed module, loaded on the first call; aborts with a message when
// the package is not installed (the target runs only through fuzz/run).
const host::Module& InstalledModule();

// The method's rows; aborts when the module lacks them.
host::Method FindMethod(const MethodName& name);

// Makes the file at path hold content with mode, atomically, unless it
// holds them already; aborts when it cannot.
void PutBack(const std::string& path, const std::string& content, mode_t mode);

// Puts the configuration file back to the installed default, removes the
// service enable file and the client's CA directory, and stops the client
// service when an input started it. The package's own CA (keys/) is kept:
// making it takes the certificate script a second.
void ResetPackage();

// A directory in the sandbox for the targets' own files; made on first use.
std::string ScratchDir();

}  // namespace orvanel::fuzz
