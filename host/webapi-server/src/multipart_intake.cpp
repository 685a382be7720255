#include "multipart_intake.h"

#include <cerrno>
#include <memory>
#include <string>

#include "access_log.h"
#include "common/log_escape.h"
#include "request_text.h"

namespace orvanel::host {

namespace {

// What the post processor holds of one field's value before it hands it on.
constexpr std::size_t kPostBuffer = 64 * 1024;

MHD_Result OnPostData(void* cls, MHD_ValueKind, const char* key, const char* filename, const char*, const char*,
                      const char* data, uint64_t offset, size_t size) {
    auto& exchange = *static_cast<Exchange*>(cls);
    const BodyLimits& limits = exchange.config->body;
    auto refuse = [&exchange](unsigned status, const std::string& reason) {
        exchange.refusal = ErrorReply(status, reason);
        return MHD_NO;
    };
    if (exchange.refusal) {
        return MHD_NO;
    }
    const std::string name = key == nullptr ? "" : key;
    if (name.empty()) {
        return refuse(MHD_HTTP_BAD_REQUEST, "a form field has no name");
    }
    if (EndsWithTmp(name)) {
        return refuse(MHD_HTTP_BAD_REQUEST,
                      "the parameter " + yelt::common::EscapeForLog(name) + " is the server's to set");
    }
    if (filename != nullptr) {
        const std::string param = name + "_tmp";
        if (offset == 0) {
            if (exchange.fields.isMember(param) || exchange.fields.isMember(name)) {
                return refuse(MHD_HTTP_BAD_REQUEST,
                              "the form field " + yelt::common::EscapeForLog(name) + " is given twice");
            }
            if (exchange.uploads.size() >= limits.uploads) {
                return refuse(MHD_HTTP_CONTENT_TOO_LARGE,
                              "more than " + std::to_string(limits.uploads) + " files in one upload");
            }
            try {
                exchange.uploads.push_back(
                    std::make_unique<TempUpload>(exchange.config->uploadDirectory, limits.uploadBytes));
            } catch (const std::exception& e) {
                LogServerProblem(e.what());
                return refuse(MHD_HTTP_INTERNAL_SERVER_ERROR, "the upload cannot be stored");
            }
            exchange.currentUpload = exchange.uploads.back().get();
            exchange.fields[param] = exchange.currentUpload->Path();
        }
        if (exchange.currentUpload == nullptr) {
            return refuse(MHD_HTTP_BAD_REQUEST, "a file part is malformed");
        }
        const int error = exchange.currentUpload->Append(std::string_view(data, size));
        if (error == EFBIG) {
            exchange.currentUpload->Remove();
            return refuse(MHD_HTTP_CONTENT_TOO_LARGE, "the file " + yelt::common::EscapeForLog(name) +
                                                          " is larger than " + SizeText(limits.uploadBytes));
        }
        if (error != 0) {
            exchange.currentUpload->Remove();
            return refuse(MHD_HTTP_INTERNAL_SERVER_ERROR, "the upload cannot be stored");
        }
        return MHD_YES;
    }
    exchange.currentUpload = nullptr;
    exchange.fieldBytes += size;
    if (exchange.fieldBytes > limits.fieldsBytes) {
        return refuse(MHD_HTTP_CONTENT_TOO_LARGE, "the form's fields hold more than " + SizeText(limits.fieldsBytes));
    }
    if (offset == 0) {
        if (exchange.fields.isMember(name)) {
            return refuse(MHD_HTTP_BAD_REQUEST,
                          "the form field " + yelt::common::EscapeForLog(name) + " is given twice");
        }
        exchange.fields[name] = std::string(data, size);
    } else {
        exchange.fields[name] = exchange.fields[name].asString() + std::string(data, size);
    }
    return MHD_YES;
}

Reply TooLong(const BodyLimits& limits) {
    return ErrorReply(MHD_HTTP_CONTENT_TOO_LARGE, "the body is larger than " + SizeText(limits.multipartBytes));
}

}  // namespace

std::optional<Reply> BeginMultipart(MHD_Connection* connection, Exchange& exchange,
                                    std::optional<std::uint64_t> length) {
    exchange.bodyKind = BodyKind::kMultipart;
    if (length && *length > exchange.config->body.multipartBytes) {
        return TooLong(exchange.config->body);
    }
    exchange.postProcessor.reset(MHD_create_post_processor(connection, kPostBuffer, &OnPostData, &exchange));
    if (!exchange.postProcessor) {
        return ErrorReply(MHD_HTTP_BAD_REQUEST, "the multipart body has no boundary");
    }
    return std::nullopt;
}

MHD_Result TakeMultipart(Exchange& exchange, const char* data, std::size_t size) {
    if (exchange.received > exchange.config->body.multipartBytes) {
        return MHD_NO;
    }
    if (!exchange.refusal) {
        MHD_post_process(exchange.postProcessor.get(), data, size);
    }
    return MHD_YES;
}

void FinishMultipart(Exchange& exchange) {
    // Destroying the processor hands over what it still holds, and tells
    // whether the body reached its closing boundary.
    MHD_PostProcessor* processor = exchange.postProcessor.release();
    const bool whole = processor != nullptr && MHD_destroy_post_processor(processor) == MHD_YES;
    if (!whole && !exchange.refusal) {
        exchange.refusal = ErrorReply(MHD_HTTP_BAD_REQUEST, "the multipart body ends before its closing boundary");
    }
    for (const auto& upload : exchange.uploads) {
        if (upload->Finish() != 0 && !exchange.refusal) {
            exchange.refusal = ErrorReply(MHD_HTTP_INTERNAL_SERVER_ERROR, "the upload cannot be stored");
        }
    }
}

}  // namespace orvanel::host
