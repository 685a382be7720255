#include "server.h"

#include <sched.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "access_log.h"
#include "common/log_escape.h"
#include "common/unique_fd.h"
#include "connection_values.h"
#include "exchange.h"
#include "http_reply.h"
#include "json_intake.h"
#include "multipart_intake.h"
#include "read_views.h"
#include "request_framing.h"
#include "request_origin.h"

namespace orvanel::host {

namespace {

constexpr std::string_view kApiPrefix = "/webapi/";
constexpr std::string_view kLoginPath = "/webapi/auth/login";
constexpr std::string_view kLogoutPath = "/webapi/auth/logout";

// GnuTLS's priorities: TLS 1.2 and 1.3 only, authenticated encryption (no
// CBC, no SHA-1 MAC) and ephemeral key exchange only.
constexpr const char* kTlsPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:"
    "-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA";

// The cores this process may run on (taskset, a cgroup's cpuset).
unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

void LogFromLibrary(void*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    LogServerProblem(text);
}

}  // namespace

void Server::DaemonStopper::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

Server::Server(ServerConfig config)
    : config_(std::move(config)),
      modules_(config_.modules),
      sessions_(config_.sessions),
      throttle_(config_.throttle),
      // A connection has one request in flight at most, so that queues as
      // long as the connection limit refuse nothing while it holds.
      writer_(1, config_.connectionLimit),
      logins_(config_.loginThreads, config_.loginQueue),
      guard_(GuardLimits{config_.headerDeadline, config_.connectionLimit, config_.connectionReserve,
                         config_.perAddressConnectionLimit}) {
    PrepareUploadDirectory(config_.uploadDirectory);
    if (!config_.pageDirectory.empty()) {
        page_ = PageAnswers(config_.pageDirectory);
    }
}

Server::~Server() { Stop(); }

void Server::Start() {
    // Running before the first connection comes; it watches nothing until then.
    guard_.Start();
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    std::vector<MHD_OptionItem> options;
    auto add = [&options](MHD_OPTION option, intptr_t value, void* pointer = nullptr) {
        options.push_back(MHD_OptionItem{option, value, pointer});
    };
    // First, so that the library's messages about the options that follow
    // reach the system log too.
    add(MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&LogFromLibrary), nullptr);
    // With TLS the door listens, so that plain HTTP sent to the port is told
    // why it gets nothing.
    if (config_.noListenSocket || config_.tls) {
        flags |= MHD_USE_NO_LISTEN_SOCKET;
    } else {
        if (config_.listen.ipv6) {
            flags |= MHD_USE_IPv6;
        }
        add(MHD_OPTION_SOCK_ADDR, 0, &config_.listen.address);
        add(MHD_OPTION_LISTEN_BACKLOG_SIZE, 511);
    }
    if (config_.tls) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
            throw std::runtime_error("this libmicrohttpd has no TLS, so HTTPS cannot be served");
        }
        flags |= MHD_USE_TLS;
        add(MHD_OPTION_HTTPS_MEM_KEY, 0, config_.tls->key.data());
        add(MHD_OPTION_HTTPS_MEM_CERT, 0, config_.tls->certificate.data());
        add(MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities));
    }
    add(MHD_OPTION_THREAD_POOL_SIZE, config_.ioThreads != 0 ? config_.ioThreads : UsableCores());
    add(MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(config_.connectionTimeout.count()));
    // The library closes a connection past its own limits before the server
    // sees it; set above the server's, they leave room for the guard to
    // answer the connections past the server's limits 503.
    add(MHD_OPTION_CONNECTION_LIMIT, config_.connectionLimit + config_.refusalRoom);
    add(MHD_OPTION_PER_IP_CONNECTION_LIMIT, config_.perAddressConnectionLimit + config_.refusalRoom);
    add(MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(config_.connectionMemory));
    add(MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Server::OnCompleted), this);
    add(MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&ConnectionGuard::OnConnection), &guard_);
    add(MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&UnescapeTarget), nullptr);
    add(MHD_OPTION_END, 0);

    MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Server::OnRequest, this, MHD_OPTION_ARRAY,
                                          options.data(), MHD_OPTION_END);
    if (daemon == nullptr) {
        throw std::runtime_error("cannot listen on " + config_.listen.host +
                                 " (address in use, or not this machine's)");
    }
    daemon_.reset(daemon);
    if (config_.tls && !config_.noListenSocket) {
        door_ = std::make_unique<HttpsDoor>();
        door_->Start(config_.listen, DoorLimits{config_.headerDeadline},
                     [this](int fd, const sockaddr* address, socklen_t length) { AddConnection(fd, address, length); });
    }
}

int Server::Port() const {
    if (door_) {
        return door_->Port();
    }
    if (!daemon_ || config_.noListenSocket) {
        return 0;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : 0;
}

bool Server::AddConnection(int fd, const sockaddr* address, socklen_t length) {
    if (!daemon_ || stopping_) {
        ::close(fd);
        return false;
    }
    // The library closes the socket when it refuses it.
    return MHD_add_connection(daemon_.get(), fd, address, length) == MHD_YES;
}

void Server::Stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    // The listening socket is the caller's once quiesced, but the library's
    // threads may still look at it until the daemon stops.
    yelt::common::UniqueFd listening;
    if (door_) {
        door_->Stop();
    } else if (daemon_) {
        listening.Reset(MHD_quiesce_daemon(daemon_.get()));
    }
    // The jobs still queued are answered 503 without running; the calls in
    // flight finish, and a call that waits for the package's lock gives up.
    // Each resumes its connection.
    stop_.request_stop();
    logins_.Close();
    writer_.Close();
    logins_.Stop();
    writer_.Stop();
    const auto deadline = std::chrono::steady_clock::now() + config_.answerDrain;
    while (suspended_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    daemon_.reset();
    guard_.Stop();
    listening.Reset();
    try {
        PrepareUploadDirectory(config_.uploadDirectory);
    } catch (const std::exception& e) {
        LogServerProblem(e.what());
    }
}

MHD_Result Server::OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* uploadData, size_t* uploadDataSize, void** state) {
    auto* server = static_cast<Server*>(cls);
    auto* exchange = static_cast<Exchange*>(*state);
    if (exchange == nullptr) {
        // The first call: the request's header is all in.
        std::string_view path = url;
        bool nulInPath = false;
        const char* refusal = nullptr;
        TrackedConnection* tracked = ConnectionGuard::Find(connection);
        if (tracked != nullptr) {
            ConnectionGuard::HeaderIn(*tracked);
            for (const auto& [text, length] : tracked->nulTexts) {
                if (text == url) {
                    path = std::string_view(url, length);
                    nulInPath = true;
                }
            }
            tracked->nulTexts.clear();
            refusal = ConnectionGuard::Refusal(*tracked);
        }
        // Owned by the library's request from here on; OnCompleted deletes it.
        auto made = std::make_unique<Exchange>();
        made->config = &server->config_;
        made->method = yelt::common::EscapeForLogAscii(method);
        made->path = yelt::common::EscapeForLogAscii(path);
        made->clientAddress = tracked != nullptr ? tracked->address : ClientAddress(connection);
        exchange = made.release();
        *state = exchange;
        if (refusal != nullptr) {
            // A connection past a limit: its client learns why, and when to
            // come back, and the connection ends.
            exchange->closeAfter = true;
            Reply reply = ErrorReply(MHD_HTTP_SERVICE_UNAVAILABLE, refusal);
            reply.headers.emplace_back(MHD_HTTP_HEADER_RETRY_AFTER, "1");
            return server->Respond(connection, *exchange, reply);
        }
        return server->Begin(connection, *exchange, path, version, nulInPath);
    }
    if (exchange->route == Route::kAnswered) {
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (*uploadDataSize != 0) {
        const size_t size = *uploadDataSize;
        *uploadDataSize = 0;
        return server->TakeBody(*exchange, uploadData, size);
    }
    return server->Finish(connection, *exchange);
}

void Server::OnCompleted(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode) {
    if (TrackedConnection* tracked = ConnectionGuard::Find(connection)) {
        ConnectionGuard::Answered(*tracked);
    }
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(*state));
    *state = nullptr;
    if (!exchange) {
        return;
    }
    if (exchange->reply) {
        // Its client went away before the answer could be queued.
        --static_cast<Server*>(cls)->suspended_;
    }
    const auto elapsed = std::chrono::steady_clock::now() - exchange->started;
    LogAccess(exchange->method, exchange->path, exchange->status,
              std::chrono::duration_cast<std::chrono::microseconds>(elapsed));
}

MHD_Result Server::Respond(MHD_Connection* connection, Exchange& exchange, const Reply& reply) {
    exchange.route = Route::kAnswered;
    exchange.status = reply.status;
    if (exchange.closeAfter) {
        Reply closing = reply;
        closing.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
        return QueueReply(connection, closing);
    }
    return QueueReply(connection, reply);
}

MHD_Result Server::Begin(MHD_Connection* connection, Exchange& exchange, std::string_view path, const char* version,
                         bool nulInPath) {
    FramingVerdict framing = CheckFraming(ReadRequestHead(connection, version));
    exchange.closeAfter = framing.closeAfter;
    if (framing.refusal) {
        return Respond(connection, exchange, *framing.refusal);
    }
    if (nulInPath) {
        // Every C string would end the path there: the log, the page's
        // lookup, a module's view of it.
        return Respond(connection, exchange, ErrorReply(MHD_HTTP_BAD_REQUEST, "the path holds a NUL byte (%00)"));
    }
    if (path.rfind(kApiPrefix, 0) != 0) {
        // Answered from memory on the next call, once the request is in: the
        // library closes a connection whose answer was queued before that.
        // A body that comes with it is dropped.
        exchange.route = Route::kPage;
        return MHD_YES;
    }
    if (const ReadView* view = FindReadView(path)) {
        return BeginRead(connection, exchange, *view);
    }
    if (exchange.method != MHD_HTTP_METHOD_POST) {
        Reply reply = ErrorReply(MHD_HTTP_METHOD_NOT_ALLOWED, "the web API takes POST only");
        reply.headers.emplace_back(MHD_HTTP_HEADER_ALLOW, "POST");
        return Respond(connection, exchange, reply);
    }
    // Every call may change something (a read-only one reads what a
    // session may see): none is taken from another site's page.
    if (std::optional<Reply> refusal = RefuseForeignRequest(connection, config_.tls.has_value(), config_.serverNames)) {
        return Respond(connection, exchange, *refusal);
    }
    if (path == kLoginPath) {
        return BeginLogin(connection, exchange);
    }
    // Every other call needs a session, and its token against requests that
    // another site's page makes the browser send.
    const char* cookie = MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, kCookieName);
    std::optional<host::Session> session;
    if (cookie != nullptr) {
        session = sessions_.Touch(cookie);
    }
    if (!session) {
        return Respond(connection, exchange, ErrorReply(MHD_HTTP_UNAUTHORIZED, "not signed in, or the session ended"));
    }
    const char* token = Header(connection, "X-CSRF-Token");
    if (token == nullptr || !host::CsrfTokenMatches(*session, token)) {
        return Respond(connection, exchange, ErrorReply(MHD_HTTP_FORBIDDEN, "missing or wrong X-CSRF-Token"));
    }
    exchange.sessionId = session->id;
    if (path == kLogoutPath) {
        exchange.route = Route::kLogout;
        if (std::optional<Reply> refusal = RefuseLongJson(ContentLength(connection), config_.body)) {
            return Respond(connection, exchange, *refusal);
        }
        return MHD_YES;
    }
    return BeginCall(connection, exchange, path.substr(kApiPrefix.size()));
}

MHD_Result Server::TakeBody(Exchange& exchange, const char* data, size_t size) {
    exchange.received += size;
    if (exchange.route == Route::kPage || exchange.route == Route::kRead) {
        // A page request's body means nothing; it is read and dropped.
        return exchange.received > config_.body.jsonBytes ? MHD_NO : MHD_YES;
    }
    if (exchange.route == Route::kCall && exchange.bodyKind == BodyKind::kMultipart) {
        return TakeMultipart(exchange, data, size);
    }
    return TakeJson(exchange, data, size);
}

MHD_Result Server::Finish(MHD_Connection* connection, Exchange& exchange) {
    if (exchange.reply) {
        // A worker made the answer while the connection was suspended.
        const Reply reply = std::move(*exchange.reply);
        exchange.reply.reset();
        --suspended_;
        return Respond(connection, exchange, reply);
    }
    if (exchange.suspended) {
        return MHD_YES;
    }
    switch (exchange.route) {
    case Route::kPage:
        return ServePage(connection, exchange);
    case Route::kLogin:
        return FinishLogin(connection, exchange);
    case Route::kLogout:
        return FinishLogout(connection, exchange);
    case Route::kCall:
        return FinishCall(connection, exchange);
    case Route::kRead:
        return FinishRead(connection, exchange);
    case Route::kAnswered:
        break;
    }
    return MHD_YES;
}

MHD_Result Server::Defer(MHD_Connection* connection, Exchange& exchange, WorkerPool& pool, std::function<Reply()> job,
                         std::function<void()> dropped) {
    Exchange* waiting = &exchange;
    exchange.suspended = true;
    ++suspended_;
    // Suspended before the job may run, so that its resume always finds the
    // connection suspended.
    MHD_suspend_connection(connection);
    // A job that never runs is answered all the same, so that its
    // connection resumes and its count in suspended_ ends.
    auto refuse = [waiting, connection, dropped = std::move(dropped)] {
        if (dropped) {
            dropped();
        }
        waiting->reply = ErrorReply(MHD_HTTP_SERVICE_UNAVAILABLE, "the server is busy or stopping: try again later");
        waiting->reply->headers.emplace_back(MHD_HTTP_HEADER_RETRY_AFTER, "1");
        MHD_resume_connection(connection);
    };
    const bool queued = pool.Submit(
        [waiting, connection, job = std::move(job)] {
            Reply reply;
            try {
                reply = job();
            } catch (const std::exception& e) {
                LogServerProblem(e.what());
                reply = ErrorReply(MHD_HTTP_INTERNAL_SERVER_ERROR, "the request failed in the server");
            }
            waiting->reply = std::move(reply);
            MHD_resume_connection(connection);
        },
        refuse);
    if (!queued) {
        refuse();
    }
    return MHD_YES;
}

}  // namespace orvanel::host
