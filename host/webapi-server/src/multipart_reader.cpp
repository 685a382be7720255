#include "multipart_reader.h"

#include <utility>
#include <vector>

#include "request_text.h"

namespace orvanel::host {

namespace {

// A part's header lines; a browser's are far below this.
constexpr std::size_t kHeadersMaxBytes = 8 * 1024;

// The parameters of a header value ("form-data; name="a"; filename=b"), in
// order; quoted strings unquoted, their backslash escapes undone.
std::vector<std::pair<std::string, std::string>> Parameters(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> parameters;
    std::size_t at = value.find(';');
    while (at != std::string_view::npos && at < value.size()) {
        ++at;
        const std::size_t equals = value.find('=', at);
        const std::size_t semicolon = value.find(';', at);
        if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
            at = semicolon;
            continue;
        }
        std::string name(Trimmed(value.substr(at, equals - at)));
        for (char& c : name) {
            c = AsciiLower(c);
        }
        std::size_t i = equals + 1;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) {
            ++i;
        }
        std::string text;
        if (i < value.size() && value[i] == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) {
                    ++i;
                }
                text += value[i];
            }
            at = value.find(';', i);
        } else {
            const std::size_t end = value.find(';', i);
            text = std::string(Trimmed(value.substr(i, end == std::string_view::npos ? end : end - i)));
            at = end;
        }
        parameters.emplace_back(std::move(name), std::move(text));
    }
    return parameters;
}

// RFC 2046's bchars: what a boundary may hold (a space, but not last).
bool BoundaryChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> MultipartReader::BoundaryOf(std::string_view contentType) {
    for (const auto& [name, value] : Parameters(contentType)) {
        if (name != "boundary") {
            continue;
        }
        if (value.empty() || value.size() > 70 || value.back() == ' ') {
            return std::nullopt;
        }
        for (char c : value) {
            if (!BoundaryChar(c)) {
                return std::nullopt;
            }
        }
        return value;
    }
    return std::nullopt;
}

MultipartReader::MultipartReader(const std::string& boundary, OnContent onContent)
    : delimiter_("\r\n--" + boundary), onContent_(std::move(onContent)), pending_("\r\n") {
    // The line end before the first delimiter is the body's start: the
    // pending text begins with one, so that every delimiter looks alike.
}

bool MultipartReader::Feed(std::string_view data) {
    if (state_ == State::kFailed) {
        return false;
    }
    if (state_ == State::kEpilogue) {
        return true;
    }
    pending_.append(data);
    while (Step()) {
    }
    return state_ != State::kFailed;
}

// One move of the reading; false when it needs more of the body (or has
// failed or ended).
bool MultipartReader::Step() {
    switch (state_) {
    case State::kPreamble:
    case State::kContent: {
        const std::size_t at = pending_.find(delimiter_);
        if (at == std::string::npos) {
            // All but what may be the start of a delimiter.
            const std::size_t keep = std::min(pending_.size(), delimiter_.size() - 1);
            if (state_ == State::kContent && !Hand(std::string_view(pending_).substr(0, pending_.size() - keep))) {
                return false;
            }
            pending_.erase(0, pending_.size() - keep);
            return false;
        }
        if (state_ == State::kContent) {
            if (!Hand(std::string_view(pending_).substr(0, at))) {
                return false;
            }
            // An empty part is handed on too, as one empty piece.
            if (!handed_ && !Deliver({})) {
                return false;
            }
        }
        pending_.erase(0, at + delimiter_.size());
        state_ = State::kAfterDelimiter;
        return true;
    }
    case State::kAfterDelimiter: {
        if (pending_.size() < 2) {
            return false;
        }
        if (pending_.compare(0, 2, "--") == 0) {
            state_ = State::kEpilogue;
            pending_.clear();
            return false;
        }
        // Transport padding, then the line's end.
        const std::size_t end = pending_.find_first_not_of(" \t");
        if (end == std::string::npos || pending_.size() < end + 2) {
            if (pending_.size() > kHeadersMaxBytes) {
                state_ = State::kFailed;
            }
            return false;
        }
        if (pending_.compare(end, 2, "\r\n") != 0) {
            state_ = State::kFailed;
            return false;
        }
        // The line end is kept: the headers end at the first empty line.
        pending_.erase(0, end);
        state_ = State::kHeaders;
        return true;
    }
    case State::kHeaders: {
        const std::size_t end = pending_.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (pending_.size() > kHeadersMaxBytes) {
                state_ = State::kFailed;
            }
            return false;
        }
        if (!StartPart(std::string_view(pending_).substr(2, end < 2 ? 0 : end - 2))) {
            return false;
        }
        // What follows the empty line is content; the next delimiter's line
        // end is the content's own end.
        pending_.erase(0, end + 4);
        state_ = State::kContent;
        return true;
    }
    case State::kEpilogue:
    case State::kFailed:
        return false;
    }
    return false;
}

bool MultipartReader::StartPart(std::string_view headers) {
    part_ = MultipartPart{};
    offset_ = 0;
    handed_ = false;
    while (!headers.empty()) {
        const std::size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            !EqualsIgnoringCase(Trimmed(line.substr(0, colon)), "content-disposition")) {
            continue;
        }
        const std::string_view value = Trimmed(line.substr(colon + 1));
        if (!EqualsIgnoringCase(Trimmed(value.substr(0, value.find(';'))), "form-data")) {
            continue;
        }
        for (const auto& [name, text] : Parameters(value)) {
            if (name == "name") {
                part_.name = text;
            } else if (name == "filename") {
                part_.filename = text;
            }
        }
    }
    return true;
}

bool MultipartReader::Hand(std::string_view data) { return data.empty() || Deliver(data); }

bool MultipartReader::Deliver(std::string_view data) {
    handed_ = true;
    if (!onContent_(part_, data, offset_)) {
        state_ = State::kFailed;
        return false;
    }
    offset_ += data.size();
    return true;
}

}  // namespace orvanel::host
