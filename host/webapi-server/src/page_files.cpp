/*
 * Walks a directory tree and reads its files into a map keyed by URL path, each with a content
 * type picked from its extension. LoadPageFiles drives the work: it filters the entries, reads
 * each one through ReadFile, and holds the count and total size to the limits. PagePath turns a
 * request's path into the same kind of key, so the two must agree on its form.
 */
#include "page_files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/read_all.h"
#include "common/unique_fd.h"

namespace orvanel::host {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxTotalBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxFiles = 1000;

struct TypeOfExtension {
    std::string_view extension;
    std::string_view type;
};

constexpr TypeOfExtension kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".map", "application/json"},
    {".crt", "application/x-x509-ca-cert"},
    {".pem", "application/x-pem-file"},
};

std::string ReadFile(const fs::path& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, even one put
    // there after the walk looked at the entry.
    yelt::common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (!fd.Valid()) {
        throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    std::string content;
    const int error = yelt::common::ReadAll(fd.Get(), kMaxFileBytes, content);
    if (error == EFBIG) {
        throw std::runtime_error(path.string() + " is larger than 4 MiB");
    }
    if (error != 0) {
        throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(error));
    }
    return content;
}

}  // namespace

std::string ContentTypeFor(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a directory: "/v1.2/readme" has its dot at 3 and its
    // slash at 5, so it gets the default type.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string extension(name.substr(dot));
        // The extensions in kTypes must be lower case, since "LOGO.PNG" is looked up as ".png".
        for (char& c : extension) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        for (const TypeOfExtension& entry : kTypes) {
            if (entry.extension == extension) {
                return std::string(entry.type);
            }
        }
    }
    return "application/octet-stream";
}

std::map<std::string, PageFile, std::less<>> LoadPageFiles(const std::string& directory) {
    std::map<std::string, PageFile, std::less<>> files;
    std::size_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(directory, ec);
    if (ec) {
        throw std::runtime_error("cannot read the page directory " + directory + ": " + ec.message());
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            throw std::runtime_error("cannot read the page directory " + directory + ": " + ec.message());
        }
        const fs::path& path = it->path();
        if (path.filename().string().front() == '.') {
            if (it->is_directory(ec)) {
                // Without this the walk would still enter a hidden directory and take the files
                // there whose own names have no leading dot.
                it.disable_recursion_pending();
            }
            continue;
        }
        // is_regular_file follows a link to its target, so links need the second test. Directories
        // are passed over here too, but the walk still goes into them.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) {
            continue;
        }
        // Counts only files already taken: the 1001st throws before it is read.
        if (files.size() >= kMaxFiles) {
            throw std::runtime_error("the page directory " + directory + " holds more than 1000 files");
        }
        PageFile file;
        file.content = ReadFile(path);
        total += file.content.size();
        if (total > kMaxTotalBytes) {
            throw std::runtime_error("the page directory " + directory + " holds more than 16 MiB");
        }
        // With directory "/srv/page", the file "/srv/page/css/a.css" gets the key "/css/a.css".
        const std::string urlPath = "/" + fs::relative(path, directory).generic_string();
        file.contentType = ContentTypeFor(urlPath);
        files.emplace(urlPath, std::move(file));
    }
    return files;
}

std::string PagePath(std::string_view urlPath) {
    std::string path(urlPath);
    // "/docs/" becomes "/docs/index.html", while "/docs" stays as it is and does not lead to that
    // index.
    if (path.empty() || path.back() == '/') {
        path += "index.html";
    }
    return path;
}

}  // namespace orvanel::host
