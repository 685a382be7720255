// A module call: its method found, its body read into parameters, and the
// call made on the HTTP thread (a read) or on the writer (under the
// package's lock).
#include <optional>
#include <string>

#include "access_log.h"
#include "call_notes.h"
#include "client_files.h"
#include "connection_values.h"
#include "exchange.h"
#include "http_reply.h"
#include "json_intake.h"
#include "multipart_intake.h"
#include "orvanel_host/host_error.h"
#include "orvanel_host/package_lock.h"
#include "request_text.h"
#include "sender/syslog_sender.h"
#include "server.h"

namespace orvanel::host {

MHD_Result Server::BeginCall(MHD_Connection* connection, Exchange& exchange, std::string_view callPath) {
    std::optional<CallPath> call = ParseCallPath(callPath);
    if (call) {
        if (std::optional<FoundMethod> found = modules_.Find(call->api, call->version, call->method)) {
            exchange.found = *found;
        } else {
            call.reset();
        }
    }
    if (!call) {
        return Respond(connection, exchange,
                       ErrorReply(MHD_HTTP_NOT_FOUND, "no such API, version or method",
                                  host::ToInt(host::HostErrorCode::kNoSuchMethod)));
    }
    exchange.route = Route::kCall;

    const std::optional<std::uint64_t> length = ContentLength(connection);
    const char* type = Header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
    const MediaType media = ClassifyMediaType(type == nullptr ? "" : type);
    std::optional<Reply> refusal;
    if (media == MediaType::kMultipart) {
        refusal = BeginMultipart(type, exchange, length);
    } else if (media == MediaType::kJson || (media == MediaType::kNone && (!length || *length == 0))) {
        exchange.bodyKind = BodyKind::kJson;
        refusal = RefuseLongJson(length, config_.body);
    } else {
        refusal =
            ErrorReply(MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, "the body must be application/json or multipart/form-data");
    }
    return refusal ? Respond(connection, exchange, *refusal) : MHD_YES;
}

MHD_Result Server::FinishCall(MHD_Connection* connection, Exchange& exchange) {
    if (exchange.bodyKind == BodyKind::kMultipart) {
        FinishMultipart(exchange);
    }
    if (exchange.refusal) {
        exchange.uploads.clear();
        return Respond(connection, exchange, *exchange.refusal);
    }
    if (exchange.bodyKind == BodyKind::kJson) {
        if (std::optional<Reply> refusal = ReadJsonFields(exchange)) {
            return Respond(connection, exchange, *refusal);
        }
    }
    if (exchange.found.readOnly) {
        // A read takes a tenth of a millisecond and waits for nothing but
        // small files that are replaced whole: handing it to another thread
        // and resuming the connection would cost more than the call.
        return Respond(connection, exchange, Call(exchange));
    }
    Exchange* call = &exchange;
    return Defer(connection, exchange, writer_, [this, call] { return Call(*call); });
}

Reply Server::Call(Exchange& exchange) {
    Reply reply;
    try {
        std::optional<host::PackageLock> lock;
        if (!exchange.found.readOnly) {
            lock.emplace(host::PackageLock::Acquire(config_.packageRoot, config_.lockWait, stop_.get_token()));
        }
        // What the call leaves with the sender of this thread and in the
        // client's log is read for the notes beside a failed answer. The
        // sender's record is the one of the library that the module's
        // platform libraries use: the server links the same shared object.
        CallTrace trace;
        if (!exchange.found.readOnly) {
            trace.clientLog = ClientFiles::Under(config_.packageRoot).log;
            trace.clientLogSize = LogSize(trace.clientLog);
        }
        yelt::sender::ForgetLastSendFailureOnThisThread();
        const host::Answer answer = host::Invoke(exchange.found.method, exchange.fields);
        trace.sendFailure = yelt::sender::LastSendFailureOnThisThread();
        reply = AnswerReply(answer);
        AddCallNotes(answer, trace, reply);
    } catch (const host::HostError& e) {
        LogServerProblem(e.what());
        const bool busy = e.code() == host::HostErrorCode::kPackageBusy;
        reply = ErrorReply(MHD_HTTP_SERVICE_UNAVAILABLE,
                           stop_.stop_requested() ? "the server is stopping: the call did not run"
                           : busy                 ? "another call held the package's lock for all of the wait"
                                                  : "the package's lock cannot be taken",
                           host::ToInt(e.code()));
    } catch (const std::exception& e) {
        LogServerProblem(e.what());
        reply = ErrorReply(MHD_HTTP_INTERNAL_SERVER_ERROR, "the call failed in the server",
                           host::ToInt(host::HostErrorCode::kInternal));
    }
    // The files are the call's alone: gone before the answer leaves.
    exchange.uploads.clear();
    return reply;
}

}  // namespace orvanel::host
