// File answers, read whole and handed to the calling thread's sink.
#include "platform/webapi.h"
#include "webapi_rules.h"

namespace YELT {

struct APIDownload::Impl {
    rules::Headers headers;
};

APIDownload::APIDownload() : impl_(std::make_unique<Impl>()) {}

APIDownload::~APIDownload() = default;

void APIDownload::SetHeader(const std::string& name, const std::string& value) {
    rules::SetHeader(impl_->headers, name, value);
}

int APIDownload::Output(const std::string& path) { return rules::Deliver(impl_->headers, path); }

}  // namespace YELT
