// The web API server: HTTP/1.1 through libmicrohttpd, the admin page from
// memory, login and sessions, and the calls of the modules' methods.
//
// Threads: the HTTP library's own pool reads and writes every connection and
// runs the methods that only read, which take a tenth of a millisecond and
// wait for nothing. A writing call's connection is suspended while the one
// writer thread runs it under the package's lock, as webapi-call takes it; a
// login's is suspended while a login thread checks the password (a slow
// hash). The page and the login are therefore answered while any writing
// call runs.
//
// The work is split by the request's way through the server: routing,
// deferral and the stop here; request_framing and request_origin for the
// checks of every request's header; login_route.cpp, call_dispatch.cpp and
// page_route.cpp for the routes; json_intake and multipart_intake for the
// bodies; connection_guard for the deadline of a request's header.
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "connection_guard.h"
#include "https_door.h"
#include "module_set.h"
#include "orvanel_auth/login_throttle.h"
#include "orvanel_auth/session_store.h"
#include "page_answers.h"
#include "server_config.h"
#include "worker_pool.h"

namespace orvanel::host {

struct Exchange;
struct ReadView;
struct Reply;

class Server {
public:
    // Loads the modules and the page and prepares the upload directory;
    // throws (host::HostError, std::runtime_error) when one cannot be had.
    explicit Server(ServerConfig config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts serving; throws std::runtime_error when the library will not.
    void Start();
    // The port it listens on (the one taken, for port 0); 0 without a
    // listening socket.
    int Port() const;
    bool Tls() const { return config_.tls.has_value(); }

    // Hands a connected socket to the server, which owns it from then on,
    // whether or not this succeeds. `address` is the peer's.
    bool AddConnection(int fd, const sockaddr* address, socklen_t length);

    // Stops taking connections, answers the calls and logins still queued
    // 503 without running them, lets those in flight finish and answer (a
    // call that waits for the package's lock gives up), then closes every
    // connection. Uploaded files are removed.
    void Stop();

private:
    struct DaemonStopper {
        void operator()(MHD_Daemon* daemon) const;
    };

    static constexpr const char* kCookieName = "orvanel_session";

    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* uploadData, size_t* uploadDataSize, void** state);
    static void OnCompleted(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode why);

    // Routing (server.cpp).
    MHD_Result Begin(MHD_Connection* connection, Exchange& exchange, std::string_view path, const char* version,
                     bool nulInPath);
    MHD_Result TakeBody(Exchange& exchange, const char* data, size_t size);
    MHD_Result Finish(MHD_Connection* connection, Exchange& exchange);
    MHD_Result Respond(MHD_Connection* connection, Exchange& exchange, const Reply& reply);
    // Runs job on pool while the connection waits; a full queue, or a stop
    // before the job's turn, is 503 (after `dropped`, when given).
    MHD_Result Defer(MHD_Connection* connection, Exchange& exchange, WorkerPool& pool, std::function<Reply()> job,
                     std::function<void()> dropped = {});

    // Login and logout (login_route.cpp).
    MHD_Result BeginLogin(MHD_Connection* connection, Exchange& exchange);
    MHD_Result FinishLogin(MHD_Connection* connection, Exchange& exchange);
    Reply Login(const std::string& address, const std::string& password);
    std::string CurrentPasswordHash() const;
    MHD_Result FinishLogout(MHD_Connection* connection, Exchange& exchange);
    std::string SessionCookie(const std::string& value, long maxAge) const;

    // Module calls (call_dispatch.cpp).
    MHD_Result BeginCall(MHD_Connection* connection, Exchange& exchange, std::string_view callPath);
    MHD_Result FinishCall(MHD_Connection* connection, Exchange& exchange);
    Reply Call(Exchange& exchange);

    // The read-only views (read_route.cpp).
    MHD_Result BeginRead(MHD_Connection* connection, Exchange& exchange, const ReadView& view);
    MHD_Result FinishRead(MHD_Connection* connection, Exchange& exchange);

    // The page (page_route.cpp).
    MHD_Result ServePage(MHD_Connection* connection, Exchange& exchange);

    ServerConfig config_;
    ModuleSet modules_;
    PageAnswers page_;
    host::SessionStore sessions_;
    host::LoginThrottle throttle_;
    WorkerPool writer_;
    WorkerPool logins_;
    std::atomic<int> suspended_{0};
    std::atomic<bool> stopping_{false};
    // Requested by Stop: a writing call waiting for the package's lock gives
    // up.
    std::stop_source stop_;
    // Outlives the daemon, whose threads report connections to it.
    ConnectionGuard guard_;
    std::unique_ptr<MHD_Daemon, DaemonStopper> daemon_;
    // HTTPS only: the listening socket, whose connections the door hands to
    // the daemon once they begin a TLS handshake.
    std::unique_ptr<HttpsDoor> door_;
};

}  // namespace orvanel::host
