// The admin page's files, read once at start and answered from memory: the
// page is small, and an answer that needs no file system is what makes
// static serving fast and keeps it from waiting on a busy disk.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace orvanel::host {

struct PageFile {
    std::string content;
    std::string contentType;
};

// The content type of a file name, by its extension; text types in UTF-8.
// application/octet-stream for an extension not known.
std::string ContentTypeFor(std::string_view name);

// URL path ("/index.html", "/css/page.css") to file. Throws
// std::runtime_error when the directory cannot be read, or holds more than
// the page could ever need (a file over 4 MiB, 16 MiB in all, 1000 files).
// Only regular files are taken; names that begin with a dot are left out.
std::map<std::string, PageFile, std::less<>> LoadPageFiles(const std::string& directory);

// The URL path of a request's file: "/" and every path ending in "/" name
// the index.html in it.
std::string PagePath(std::string_view urlPath);

}  // namespace orvanel::host
