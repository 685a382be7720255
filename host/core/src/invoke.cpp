/*
 * Runs one method of a module and turns whatever it leaves behind into an Answer. The check runs
 * first, and the handler only when the check accepts. An exception from either is logged here and
 * answered as kInternal, so it does not reach the host. Otherwise the answer comes from the
 * response's state, or from the download sink when an accepted call has turned the response's
 * output off.
 */
#include <syslog.h>

#include <exception>

#include "common/log_escape.h"
#include "orvanel_host/host_error.h"
#include "orvanel_host/module.h"

namespace orvanel::host {

namespace {

enum class Outcome { kRefused, kHandled, kThrew };

Outcome RunGuarded(const Method& method, YELT::APIRequest& request, YELT::APIResponse& response) {
    // Declared outside the try block so that the handlers below can name which of the two calls
    // threw.
    const char* stage = "check";
    try {
        if (!method.check(&request, &response)) {
            return Outcome::kRefused;
        }
        stage = "handler";
        method.handler(&request, &response);
        return Outcome::kHandled;
    } catch (const std::exception& e) {
        // A library's message can quote outside text.
        syslog(LOG_ERR, "webapi host: the %s threw: %s", stage, yelt::common::EscapeForLog(e.what()).c_str());
    } catch (...) {
        syslog(LOG_ERR, "webapi host: the %s threw an exception that is no std::exception", stage);
    }
    return Outcome::kThrew;
}

Answer FromResponse(const YELT::APIResponse& response) {
    switch (response.GetState()) {
    case YELT::APIResponse::State::kSuccess:
        return Answer::Success(response.Data());
    case YELT::APIResponse::State::kError:
        return Answer::Error(response.ErrorCode(), response.Data());
    case YELT::APIResponse::State::kNone:
        break;
    }
    // The method ended without setting success or an error; a caller must still get an answer, so
    // this counts as one.
    return Answer::Error(ToInt(HostErrorCode::kNoAnswer));
}

}  // namespace

Answer Invoke(const Method& method, const Json::Value& params) {
    YELT::APIRequest request(params);
    YELT::APIResponse response;
    // Must exist before the method runs: it is not passed to the method, yet what the method
    // delivered is read from it afterwards.
    YELT::DownloadSink sink;

    switch (RunGuarded(method, request, response)) {
    case Outcome::kThrew:
        return Answer::Error(ToInt(HostErrorCode::kInternal));
    case Outcome::kRefused:
        // A refusal stands only with the error the check set; anything
        // else it left must not pass for an answer.
        if (response.GetState() != YELT::APIResponse::State::kError) {
            return Answer::Error(ToInt(HostErrorCode::kNoAnswer));
        }
        return FromResponse(response);
    case Outcome::kHandled:
        break;
    }
    if (response.OutputEnabled()) {
        return FromResponse(response);
    }
    // With output off, the response's state is not consulted at all: even a success set there
    // gives kNoDownload when nothing reached the sink.
    if (!sink.Delivered()) {
        return Answer::Error(ToInt(HostErrorCode::kNoDownload));
    }
    return Answer::Download(sink.Headers(), sink.Body());
}

}  // namespace orvanel::host
