// Login and logout: the password checked on a login thread, the session
// made and its cookie set.
#include <string>
#include <variant>

#include "connection_values.h"
#include "exchange.h"
#include "http_reply.h"
#include "json_intake.h"
#include "login_refusal.h"
#include "orvanel_auth/password_store.h"
#include "orvanel_host/params.h"
#include "request_origin.h"
#include "server.h"

namespace orvanel::host {

// What can be refused from the headers and the client's address is refused here, before the body
// is read. MHD_YES lets the body come in. WaitFor only asks for the remaining wait; the place
// among the running logins is taken by Enter in FinishLogin.
MHD_Result Server::BeginLogin(MHD_Connection* connection, Exchange& exchange) {
    exchange.route = Route::kLogin;
    if (std::optional<Reply> refusal = RefuseNonJsonLogin(connection)) {
        return Respond(connection, exchange, *refusal);
    }
    const std::chrono::milliseconds wait = throttle_.WaitFor(exchange.clientAddress);
    if (wait.count() > 0) {
        return Respond(connection, exchange, LoginRefusal({LoginThrottle::Verdict::kWait, wait}));
    }
    if (std::optional<Reply> refusal = RefuseLongJson(ContentLength(connection), config_.body)) {
        return Respond(connection, exchange, *refusal);
    }
    return MHD_YES;
}

MHD_Result Server::FinishLogin(MHD_Connection* connection, Exchange& exchange) {
    // A refusal noted while the body came in goes first: TakeJson empties the body when it
    // refuses, so parsing it now would give the wrong reason.
    if (exchange.refusal) {
        return Respond(connection, exchange, *exchange.refusal);
    }
    auto parsed = host::ParseParams(exchange.body);
    if (auto* bad = std::get_if<host::ParamsError>(&parsed)) {
        return Respond(connection, exchange, ErrorReply(MHD_HTTP_BAD_REQUEST, "the body " + bad->problem));
    }
    const Json::Value& params = std::get<Json::Value>(parsed);
    if (!params.isMember("password") || !params["password"].isString()) {
        return Respond(connection, exchange,
                       ErrorReply(MHD_HTTP_BAD_REQUEST, "the body must hold \"password\" as a text"));
    }
    std::string password = params["password"].asString();
    std::string address = exchange.clientAddress;
    // A place is taken before the login queues, so that parallel logins of
    // one address are not all checked.
    const LoginThrottle::Admission admission = throttle_.Enter(address);
    if (admission.verdict != LoginThrottle::Verdict::kGo) {
        return Respond(connection, exchange, LoginRefusal(admission));
    }
    // Both closures hold their own copies of the address and password, so neither depends on the
    // exchange. The second gives back the place that Enter took; without it the address would go
    // on counting as busy.
    return Defer(
        connection, exchange, logins_, [this, address, password] { return Login(address, password); },
        [this, address] { throttle_.Leave(address); });
}

// Once Attempt has let the login go, each answer below first reports Succeeded or Failed to the
// throttle. The session is made only after the password matched. Its id travels in the HttpOnly
// cookie, which page scripts cannot read, and the CSRF token in the reply's body, where they can.
Reply Server::Login(const std::string& address, const std::string& password) {
    // Looked at again right before the hash: a failure of the address's
    // own may have ended while this login was queued.
    const LoginThrottle::Admission admission = throttle_.Attempt(address);
    if (admission.verdict != LoginThrottle::Verdict::kGo) {
        return LoginRefusal(admission);
    }
    const std::string stored = CurrentPasswordHash();
    if (stored.empty()) {
        // Nothing was guessed, so nothing is counted against the address.
        throttle_.Succeeded(address);
        return ErrorReply(MHD_HTTP_CONFLICT,
                          "no password is set yet: set one on this machine, as root, with: webapi-server "
                          "--set-password");
    }
    if (!host::VerifyPassword(stored, password)) {
        throttle_.Failed(address);
        return ErrorReply(MHD_HTTP_UNAUTHORIZED, "wrong password");
    }
    throttle_.Succeeded(address);
    const host::Session session = sessions_.Create();
    Json::Value data(Json::objectValue);
    data["csrf_token"] = session.csrfToken;
    Reply reply = SuccessReply(data);
    // Max-Age counts seconds and the limit is passed on unconverted, so the absolute limit must
    // stay in seconds.
    reply.headers.emplace_back(MHD_HTTP_HEADER_SET_COOKIE,
                               SessionCookie(session.id, static_cast<long>(sessions_.limits().absolute.count())));
    return reply;
}

// The password store wins over the hash from the configuration, which is used when no store is
// configured or the store yields no hash. The "!" for an unreadable store is not empty, so Login
// goes on to the check and does not answer that no password is set.
std::string Server::CurrentPasswordHash() const {
    if (!config_.passwordStore.empty()) {
        try {
            if (std::optional<std::string> stored = host::LoadPasswordHash(config_.passwordStore)) {
                return *stored;
            }
        } catch (const std::exception&) {
            // A damaged file matches nothing rather than the old password.
            return "!";
        }
    }
    return config_.passwordHash;
}

// Ends the session on the server first, then sends the cookie empty with Max-Age=0, at which the
// browser drops it.
MHD_Result Server::FinishLogout(MHD_Connection* connection, Exchange& exchange) {
    sessions_.End(exchange.sessionId);
    Reply reply = SuccessReply(Json::Value());
    reply.headers.emplace_back(MHD_HTTP_HEADER_SET_COOKIE, SessionCookie("", 0));
    return Respond(connection, exchange, reply);
}

// Setting and clearing share this one text, because a browser replaces a cookie only when name and
// path agree. Secure is added under TLS alone: over plain HTTP a browser may refuse or withhold
// such a cookie.
std::string Server::SessionCookie(const std::string& value, long maxAge) const {
    std::string cookie = std::string(kCookieName) + "=" + value +
                         "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(maxAge);
    if (config_.tls) {
        cookie += "; Secure";
    }
    return cookie;
}

}  // namespace orvanel::host
