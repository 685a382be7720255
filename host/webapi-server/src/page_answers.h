// The admin page's answers, made once at start from its files: the library
// sends each from memory on every request, copying nothing.
#pragma once

#include <microhttpd.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace orvanel::host {

class PageAnswers {
public:
    PageAnswers();
    // Throws std::runtime_error when the directory cannot be read or an
    // answer cannot be made.
    explicit PageAnswers(const std::string& directory);
    ~PageAnswers();
    PageAnswers(PageAnswers&&) noexcept;
    PageAnswers& operator=(PageAnswers&&) noexcept;

    // The answer of a URL path, with Connection: close when the connection
    // ends with it; nullptr when there is no such file.
    MHD_Response* Find(std::string_view urlPath, bool closing = false) const;

private:
    struct Answer;
    std::map<std::string, std::unique_ptr<Answer>, std::less<>> answers_;
};

}  // namespace orvanel::host
