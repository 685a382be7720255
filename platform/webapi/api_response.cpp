// What a handler answers. A later SetSuccess or SetError replaces an earlier one.
#include "platform/webapi.h"

namespace YELT {

struct APIResponse::Impl {
    // Stays kNone until SetSuccess or SetError is called.
    State state = State::kNone;
    int errorCode = 0;
    Json::Value data;
    // Separate from the answer: neither SetSuccess nor SetError changes it.
    bool outputEnabled = true;
};

APIResponse::APIResponse() : impl_(std::make_unique<Impl>()) {}

APIResponse::~APIResponse() = default;

void APIResponse::SetSuccess(const Json::Value& data) {
    impl_->state = State::kSuccess;
    // Clears the code of an earlier error, so a success set after error 120 reports 0.
    impl_->errorCode = 0;
    impl_->data = data;
}

void APIResponse::SetError(int code, const Json::Value& data) {
    impl_->state = State::kError;
    impl_->errorCode = code;
    impl_->data = data;
}

void APIResponse::SetEnableOutput(bool enable) { impl_->outputEnabled = enable; }

APIResponse::State APIResponse::GetState() const { return impl_->state; }

int APIResponse::ErrorCode() const { return impl_->errorCode; }

// Refers to the stored value, so a later SetSuccess or SetError changes what the caller sees.
const Json::Value& APIResponse::Data() const { return impl_->data; }

bool APIResponse::OutputEnabled() const { return impl_->outputEnabled; }

}  // namespace YELT
