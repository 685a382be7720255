// multipart/form-data (RFC 7578, framed as RFC 2046 says) read as it streams
// in: each part's name, its file name when it has one, and its content in
// pieces, holding no more of the body than a delimiter's length. Boundaries
// of 1 to 70 characters are taken; the library's own post processor refuses
// one of a single character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::host {

struct MultipartPart {
    // Empty when its Content-Disposition names none.
    std::string name;
    std::optional<std::string> filename;
};

class MultipartReader {
public:
    // A piece of a part's content at `offset` within it; each part is handed
    // on at least once (an empty part as one empty piece). False stops the
    // reading.
    using OnContent = std::function<bool(const MultipartPart& part, std::string_view data, std::uint64_t offset)>;

    // The boundary of a Content-Type value; nullopt when it names none, or
    // one that RFC 2046 does not allow.
    static std::optional<std::string> BoundaryOf(std::string_view contentType);

    MultipartReader(const std::string& boundary, OnContent onContent);

    // False once the body is malformed or onContent said stop; nothing more
    // is read then.
    bool Feed(std::string_view data);
    // Whether the closing delimiter has been read.
    bool Complete() const { return state_ == State::kEpilogue; }

private:
    enum class State { kPreamble, kAfterDelimiter, kHeaders, kContent, kEpilogue, kFailed };

    bool Step();
    bool StartPart(std::string_view headers);
    // A piece of content, if any.
    bool Hand(std::string_view data);
    bool Deliver(std::string_view data);

    std::string delimiter_;
    OnContent onContent_;
    State state_ = State::kPreamble;
    std::string pending_;
    MultipartPart part_;
    std::uint64_t offset_ = 0;
    bool handed_ = false;
};

}  // namespace orvanel::host
