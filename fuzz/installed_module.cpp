/*
 * Prepares the sandboxed package for the fuzz targets and turns their raw bytes into method calls.
 * The default configuration and the module are each kept in a function-local static, so later
 * inputs reuse what the first use read or loaded. ResetPackage writes that configuration snapshot
 * back through PutBack, which means the snapshot has to be taken before an input can alter the
 * file. Setup that fails ends in Fail and aborts the process, while bytes that form no call merely
 * give nullopt.
 */
#include "installed_module.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "common/atomic_file.h"
#include "common/regular_file.h"
#include "common/write_all.h"
#include "orvanel_host/params.h"
#include "platform/servicectl.h"

namespace orvanel::fuzz {

namespace {

namespace fs = std::filesystem;

// The paths below are built from this string, so it has to stay defined before them.
const std::string kRoot = kPackageRoot;
const std::string kConfFile = kRoot + "/service/conf/client.conf";
const std::string kEnableFile = kRoot + "/service/conf/enable_services";
const std::string kClientKeys = kRoot + "/service/conf/client_keys";
constexpr const char* kClientJob = "pkg-Orvanel-client";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
    std::abort();
}

// The default configuration as the package installs it, read once.
const std::string& DefaultConf() {
    static const std::string conf = [] {
        yelt::common::RegularFile file = yelt::common::ReadRegularFile(kConfFile, 1 << 20);
        if (!file.Ok()) {
            Fail("no installed configuration at " + kConfFile + " (run the target through fuzz/run): " + file.cause);
        }
        return file.content;
    }();
    return conf;
}

}  // namespace

const host::Module& InstalledModule() {
    static const host::Module module = [] {
        // Called for its effect alone: it takes the configuration snapshot before a method of the
        // module can run and change the file.
        DefaultConf();
        try {
            return host::Module::Load(kRoot + "/lib/YELT.Orvanel.Client.so");
        } catch (const std::exception& e) {
            Fail(std::string("the installed module does not load: ") + e.what());
        }
    }();
    return module;
}

host::Method FindMethod(const MethodName& name) {
    std::optional<host::Method> method = InstalledModule().Find(name.api, 1, name.method);
    if (!method) {
        Fail(std::string("the module serves no ") + name.api + " " + name.method);
    }
    return *method;
}

void PutBack(const std::string& path, const std::string& content, mode_t mode) {
    // Most inputs change nothing: a file that is as it should be is not made
    // again, since the replacement's syncs cost more than many an input.
    const yelt::common::RegularFile now = yelt::common::ReadRegularFile(path, content.size() + 1);
    // The mask drops the file type bits, so a regular file's 0100644 compares as 0644. A file that
    // cannot be read, or has the right bytes under another mode, goes on to be replaced.
    if (now.Ok() && now.content == content && (now.info.st_mode & 07777) == mode) {
        return;
    }
    const yelt::common::ReplaceResult written = yelt::common::ReplaceFileWith(
        path, yelt::common::ReplaceMode{mode, std::nullopt, yelt::common::KeepExisting::kNothing},
        [&content](int fd) { return yelt::common::WriteAll(fd, content); });
    if (!written.Ok()) {
        Fail("cannot put back " + path);
    }
}

void ResetPackage() {
    PutBack(kConfFile, DefaultConf(), 0644);
    // With an error_code these calls report no failure by exception, and a path already absent is
    // no error.
    std::error_code ignored;
    fs::remove(kEnableFile, ignored);
    fs::remove_all(kClientKeys, ignored);
    // A job left running would carry over into the next input, so a failed stop aborts.
    if (YLIBServicectlIsJobRunning(kClientJob, 0) > 0 && YLIBServicectlJobStop(kClientJob) < 0) {
        Fail("cannot stop the client service");
    }
}

std::string ScratchDir() {
    static const std::string dir = [] {
        const std::string path = kRoot + "/var/fuzz";
        std::error_code error;
        fs::create_directories(path, error);
        if (error) {
            Fail("cannot make " + path + ": " + error.message());
        }
        return path;
    }();
    return dir;
}

std::optional<MethodInput> ReadMethodInput(const uint8_t* data, std::size_t size) {
    // Must come first: with size 0, size - 1 would wrap round to a huge length.
    if (size == 0) {
        return std::nullopt;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto parsed = host::ParseParams(text);
    if (!std::holds_alternative<Json::Value>(parsed)) {
        return std::nullopt;
    }
    // The modulo makes every byte value a valid index: with five methods, byte 7 picks index 2,
    // "test". The name points into the static table, so it outlives the input.
    return MethodInput{&kMethods[data[0] % kMethodCount], std::move(std::get<Json::Value>(parsed))};
}

}  // namespace orvanel::fuzz
