/*
 * Streams a multipart body into a call's parameters. BeginMultipart makes a reader that calls
 * TakePart for each piece, TakeMultipart feeds it, and FinishMultipart checks the end and finishes
 * the files. They share the exchange: text goes into fields, files into uploads, and the first
 * refusal stands and stops further parts from being taken.
 */
#include "multipart_intake.h"

#include <cerrno>
#include <memory>
#include <string>

#include "access_log.h"
#include "common/log_escape.h"
#include "request_text.h"

namespace orvanel::host {

namespace {

// One piece of a part: false once the body is refused.
bool TakePart(Exchange& exchange, const MultipartPart& part, std::string_view content, std::uint64_t offset) {
    const BodyLimits& limits = exchange.config->body;
    auto refuse = [&exchange](unsigned status, const std::string& reason) {
        exchange.refusal = ErrorReply(status, reason);
        return false;
    };
    if (exchange.refusal) {
        return false;
    }
    const std::string& name = part.name;
    const char* data = content.data();
    const std::size_t size = content.size();
    if (name.empty()) {
        return refuse(MHD_HTTP_BAD_REQUEST, "a form field has no name");
    }
    // A file sent as "photo" has its path put under "photo_tmp" below; a client that could set
    // such a name itself could point the call at a path of its choosing.
    if (EndsWithTmp(name)) {
        return refuse(MHD_HTTP_BAD_REQUEST,
                      "the parameter " + yelt::common::EscapeForLog(name) + " is the server's to set");
    }
    if (part.filename) {
        const std::string param = name + "_tmp";
        // Offset 0 marks the first piece of a part: the duplicate and count checks and the new
        // file belong to it alone, and later pieces only append.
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
            // Points at the object that the unique_ptr owns, so it stays valid when the vector
            // grows.
            exchange.currentUpload = exchange.uploads.back().get();
            exchange.fields[param] = exchange.currentUpload->Path();
        }
        // Null when a later piece arrives with no file part open, for example after a text field.
        if (exchange.currentUpload == nullptr) {
            return refuse(MHD_HTTP_BAD_REQUEST, "a file part is malformed");
        }
        const int error = exchange.currentUpload->Append(std::string_view(data, size));
        // EFBIG is told apart from the other errors because it is the client's doing: 413 here,
        // 500 below.
        if (error == EFBIG) {
            exchange.currentUpload->Remove();
            return refuse(MHD_HTTP_CONTENT_TOO_LARGE, "the file " + yelt::common::EscapeForLog(name) +
                                                          " is larger than " + SizeText(limits.uploadBytes));
        }
        if (error != 0) {
            exchange.currentUpload->Remove();
            return refuse(MHD_HTTP_INTERNAL_SERVER_ERROR, "the upload cannot be stored");
        }
        return true;
    }
    // Closes the file part, so that a stray later piece cannot be appended to the previous file.
    exchange.currentUpload = nullptr;
    // The sum runs over all text fields together: with a bound of 1000 bytes, two fields of 600
    // are refused at the second.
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
        // A long value comes in several pieces, which are joined in the order they arrive.
        exchange.fields[name] = exchange.fields[name].asString() + std::string(data, size);
    }
    return true;
}

Reply TooLong(const BodyLimits& limits) {
    return ErrorReply(MHD_HTTP_CONTENT_TOO_LARGE, "the body is larger than " + SizeText(limits.multipartBytes));
}

}  // namespace

std::optional<Reply> BeginMultipart(std::string_view contentType, Exchange& exchange,
                                    std::optional<std::uint64_t> length) {
    exchange.bodyKind = BodyKind::kMultipart;
    if (length && *length > exchange.config->body.multipartBytes) {
        return TooLong(exchange.config->body);
    }
    std::optional<std::string> boundary = MultipartReader::BoundaryOf(contentType);
    if (!boundary) {
        return ErrorReply(MHD_HTTP_BAD_REQUEST, "the multipart body has no boundary of 1 to 70 characters");
    }
    // The reader lives in the exchange and its callback points back at it, so the exchange must
    // stay at the same address while the body is read.
    Exchange* taking = &exchange;
    exchange.multipart = std::make_unique<MultipartReader>(
        *boundary, [taking](const MultipartPart& part, std::string_view data, std::uint64_t offset) {
            return TakePart(*taking, part, data, offset);
        });
    return std::nullopt;
}

MHD_Result TakeMultipart(Exchange& exchange, const char* data, std::size_t size) {
    // Bounds a body that declared no length too; the connection is cut without a reply.
    if (exchange.received > exchange.config->body.multipartBytes) {
        return MHD_NO;
    }
    // Refusal is tested again after Feed, because TakePart may have set a more exact reason during
    // the call. Once refused, further pieces are accepted and ignored.
    if (!exchange.refusal && !exchange.multipart->Feed(std::string_view(data, size)) && !exchange.refusal) {
        exchange.refusal = ErrorReply(MHD_HTTP_BAD_REQUEST, "the multipart body is malformed");
    }
    return MHD_YES;
}

void FinishMultipart(Exchange& exchange) {
    if (!exchange.refusal && !exchange.multipart->Complete()) {
        exchange.refusal = ErrorReply(MHD_HTTP_BAD_REQUEST, "the multipart body ends before its closing boundary");
    }
    for (const auto& upload : exchange.uploads) {
        // Finish stands first in the condition, so that it runs for every upload, even after a
        // refusal; its failure is reported only when no earlier reason stands.
        if (upload->Finish() != 0 && !exchange.refusal) {
            exchange.refusal = ErrorReply(MHD_HTTP_INTERNAL_SERVER_ERROR, "the upload cannot be stored");
        }
    }
}

}  // namespace orvanel::host
