/*
 * Builds two ready libmicrohttpd responses for each loaded page file, one plain and one that
 * carries Connection: close, and hands them out by URL path. The constructor does all the loading
 * and allocating; Find afterwards only looks up a pointer, which stays owned by the map.
 */
#include "page_answers.h"

#include <stdexcept>

#include "page_files.h"

namespace orvanel::host {

namespace {

constexpr const char* kPageSecurityHeaders[][2] = {
    {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

}  // namespace

// Held by unique_ptr, so content keeps its address when a PageAnswers is moved. Both responses
// point into that string, and the destructor body releases them before the member itself goes.
struct PageAnswers::Answer {
    MHD_Response* response = nullptr;
    MHD_Response* closing = nullptr;
    std::string content;
    ~Answer() {
        for (MHD_Response* made : {response, closing}) {
            if (made != nullptr) {
                MHD_destroy_response(made);
            }
        }
    }
};

PageAnswers::PageAnswers(const std::string& directory) {
    for (auto& [path, file] : LoadPageFiles(directory)) {
        auto page = std::make_unique<Answer>();
        // Moved before the responses are made: a short string may keep its bytes inside the string
        // object, so a pointer taken from file.content would not carry over.
        page->content = std::move(file.content);
        // The content lives as long as the response: the library sends it
        // from here on every request, copying nothing.
        for (MHD_Response** made : {&page->response, &page->closing}) {
            *made = MHD_create_response_from_buffer(page->content.size(), page->content.data(), MHD_RESPMEM_PERSISTENT);
            // On a throw, page's destructor still releases a first response already made.
            if (*made == nullptr) {
                throw std::runtime_error("cannot make the answer of " + path);
            }
            MHD_add_response_header(*made, MHD_HTTP_HEADER_CONTENT_TYPE, file.contentType.c_str());
            MHD_add_response_header(*made, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
            for (const auto& header : kPageSecurityHeaders) {
                MHD_add_response_header(*made, header[0], header[1]);
            }
        }
        MHD_add_response_header(page->closing, MHD_HTTP_HEADER_CONNECTION, "close");
        answers_.emplace(path, std::move(page));
    }
}

PageAnswers::PageAnswers() = default;
PageAnswers::~PageAnswers() = default;
PageAnswers::PageAnswers(PageAnswers&&) noexcept = default;
PageAnswers& PageAnswers::operator=(PageAnswers&&) noexcept = default;

MHD_Response* PageAnswers::Find(std::string_view urlPath, bool closing) const {
    auto it = answers_.find(PagePath(urlPath));
    if (it == answers_.end()) {
        return nullptr;
    }
    return closing ? it->second->closing : it->second->response;
}

}  // namespace orvanel::host
