// File answers, read whole and handed to the calling thread's sink.
#include "platform/webapi.h"
#include "webapi/webapi_rules.h"

namespace YELT {

struct APIDownload::Impl {
    yelt::webapi::Headers headers;
};

APIDownload::APIDownload() : impl_(std::make_unique<Impl>()) {}

APIDownload::~APIDownload() = default;

void APIDownload::SetHeader(const std::string& name, const std::string& value) {
    yelt::webapi::SetHeader(impl_->headers, name, value);
}

int APIDownload::Output(const std::string& path) { return yelt::webapi::Deliver(impl_->headers, path); }

}  // namespace YELT
