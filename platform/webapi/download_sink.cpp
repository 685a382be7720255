// Sinks of a thread, innermost last.
#include <algorithm>

#include "platform/webapi.h"

namespace YELT {
namespace {

// Holds plain pointers that own nothing: a sink adds itself when built and removes itself when
// destroyed. Both must happen on one thread, since another thread has its own list and the pointer
// would stay here dangling.
thread_local std::vector<DownloadSink*> tSinks;

}  // namespace

struct DownloadSink::Impl {
    bool delivered = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string path;
    std::string body;
};

DownloadSink::DownloadSink() : impl_(std::make_unique<Impl>()) { tSinks.push_back(this); }

DownloadSink::~DownloadSink() {
    // Sinks normally end innermost first, but one that ends out of turn must not stay behind.
    const auto found = std::find(tSinks.rbegin(), tSinks.rend(), this);
    if (found != tSinks.rend()) {
        // base() of a reverse iterator points one element further on, so the step forward is
        // needed to erase the sink itself. With sinks A, B and found at B, found.base() is the end
        // and std::next(found).base() is B.
        tSinks.erase(std::next(found).base());
    }
}

bool DownloadSink::Delivered() const { return impl_->delivered; }

const std::vector<std::pair<std::string, std::string>>& DownloadSink::Headers() const { return impl_->headers; }

const std::string& DownloadSink::Body() const { return impl_->body; }

const std::string& DownloadSink::Path() const { return impl_->path; }

void DownloadSink::Deliver(std::vector<std::pair<std::string, std::string>> headers, std::string path,
                           std::string body) {
    impl_->delivered = true;
    impl_->headers = std::move(headers);
    impl_->path = std::move(path);
    impl_->body = std::move(body);
}

DownloadSink* DownloadSink::Current() { return tSinks.empty() ? nullptr : tSinks.back(); }

}  // namespace YELT
