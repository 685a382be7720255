#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "access_log.h"
#include "common/log_escape.h"
#include "common/unique_fd.h"
#include "exchange.h"
#include "http_reply.h"
#include "login_refusal.h"
#include "orvanel_auth/password_store.h"
#include "orvanel_host/command_line_args.h"
#include "orvanel_host/host_error.h"
#include "orvanel_host/package_lock.h"
#include "orvanel_host/params.h"
#include "request_text.h"

namespace orvanel::host {

namespace {

constexpr const char* kCookieName = "orvanel_session";
constexpr std::string_view kApiPrefix = "/webapi/";
constexpr std::string_view kLoginPath = "/webapi/auth/login";
constexpr std::string_view kLogoutPath = "/webapi/auth/logout";

// A JSON body: far beyond what any method's parameters need.
constexpr std::size_t kJsonMaxBytes = 1024 * 1024;
// A multipart body: one file of kUploadMaxBytes and its fields with room to
// spare. A body past it is refused before it is read.
constexpr std::size_t kMultipartMaxBytes = 2 * 1024 * 1024;
// What the fields of a multipart body hold in all, files not counted.
constexpr std::size_t kFieldsMaxBytes = 64 * 1024;
constexpr std::size_t kMaxUploads = 8;
// How long Stop waits for the answers of the calls that finished.
constexpr std::chrono::seconds kAnswerDrain{5};

constexpr const char* kPageSecurityHeaders[][2] = {
    {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

std::string ClientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) {
        return "unknown";
    }
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
        return text;
    }
    if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
        return text;
    }
    return "local";
}

const char* Header(MHD_Connection* connection, const char* name) {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// The declared body length; nullopt when there is none or it is no number.
std::optional<std::uint64_t> ContentLength(MHD_Connection* connection) {
    const char* value = Header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (value == nullptr) {
        return std::nullopt;
    }
    std::optional<uint32_t> length = host::ParseDecimal(value, UINT32_MAX);
    if (!length) {
        return UINT64_MAX;
    }
    return *length;
}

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

struct Server::PageResponse {
    MHD_Response* response = nullptr;
    std::string content;
    ~PageResponse() {
        if (response != nullptr) {
            MHD_destroy_response(response);
        }
    }
};

void Server::DaemonStopper::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

Server::Server(ServerConfig config)
    : config_(std::move(config)),
      modules_(config_.modules),
      sessions_(config_.sessions),
      throttle_(config_.throttle),
      // A connection has one request in flight at most, so that queues as
      // long as the connection limit refuse nothing while it holds.
      writer_(1, config_.connectionLimit),
      logins_(config_.loginThreads, config_.loginQueue) {
    PrepareUploadDirectory(config_.uploadDirectory);
    if (!config_.pageDirectory.empty()) {
        for (auto& [path, file] : LoadPageFiles(config_.pageDirectory)) {
            auto page = std::make_unique<PageResponse>();
            page->content = std::move(file.content);
            // The content lives as long as the response: the library sends it
            // from here on every request, copying nothing.
            page->response =
                MHD_create_response_from_buffer(page->content.size(), page->content.data(), MHD_RESPMEM_PERSISTENT);
            if (page->response == nullptr) {
                throw std::runtime_error("cannot make the answer of " + path);
            }
            MHD_add_response_header(page->response, MHD_HTTP_HEADER_CONTENT_TYPE, file.contentType.c_str());
            MHD_add_response_header(page->response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
            for (const auto& header : kPageSecurityHeaders) {
                MHD_add_response_header(page->response, header[0], header[1]);
            }
            page_.emplace(path, std::move(page));
        }
    }
}

Server::~Server() { Stop(); }

void Server::Start() {
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    std::vector<MHD_OptionItem> options;
    auto add = [&options](MHD_OPTION option, intptr_t value, void* pointer = nullptr) {
        options.push_back(MHD_OptionItem{option, value, pointer});
    };
    if (config_.noListenSocket) {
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
    }
    add(MHD_OPTION_THREAD_POOL_SIZE, config_.ioThreads != 0 ? config_.ioThreads : UsableCores());
    add(MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(config_.connectionTimeout.count()));
    add(MHD_OPTION_CONNECTION_LIMIT, config_.connectionLimit);
    add(MHD_OPTION_PER_IP_CONNECTION_LIMIT, config_.perAddressConnectionLimit);
    add(MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(config_.connectionMemory));
    add(MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Server::OnCompleted), this);
    add(MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&LogFromLibrary), nullptr);
    add(MHD_OPTION_END, 0);

    MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Server::OnRequest, this, MHD_OPTION_ARRAY,
                                          options.data(), MHD_OPTION_END);
    if (daemon == nullptr) {
        throw std::runtime_error("cannot listen on " + config_.listen.host +
                                 " (address in use, or not this machine's)");
    }
    daemon_.reset(daemon);
}

int Server::Port() const {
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
    if (daemon_) {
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
    const auto deadline = std::chrono::steady_clock::now() + kAnswerDrain;
    while (suspended_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    daemon_.reset();
    listening.Reset();
    try {
        PrepareUploadDirectory(config_.uploadDirectory);
    } catch (const std::exception& e) {
        LogServerProblem(e.what());
    }
}

MHD_Result Server::OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                             const char* uploadData, size_t* uploadDataSize, void** state) {
    auto* server = static_cast<Server*>(cls);
    auto* exchange = static_cast<Exchange*>(*state);
    if (exchange == nullptr) {
        // Owned by the library's request from here on; OnCompleted deletes it.
        auto made = std::make_unique<Exchange>();
        made->method = yelt::common::EscapeForLog(method);
        made->path = yelt::common::EscapeForLog(url);
        made->clientAddress = ClientAddress(connection);
        made->uploadDirectory = &server->config_.uploadDirectory;
        exchange = made.release();
        *state = exchange;
        return server->Begin(connection, *exchange, url);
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

void Server::OnCompleted(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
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
    return QueueReply(connection, reply);
}

MHD_Result Server::Begin(MHD_Connection* connection, Exchange& exchange, const char* url) {
    const std::string path = url;
    if (path.rfind(kApiPrefix, 0) != 0) {
        // Answered from memory on the next call, once the request is in: the
        // library closes a connection whose answer was queued before that.
        // A body that comes with it is dropped.
        exchange.route = Route::kPage;
        return MHD_YES;
    }
    if (exchange.method != MHD_HTTP_METHOD_POST) {
        Reply reply = ErrorReply(MHD_HTTP_METHOD_NOT_ALLOWED, "the web API takes POST only");
        reply.headers.emplace_back(MHD_HTTP_HEADER_ALLOW, "POST");
        return Respond(connection, exchange, reply);
    }
    const std::optional<std::uint64_t> length = ContentLength(connection);
    if (path == kLoginPath) {
        exchange.route = Route::kLogin;
        const std::chrono::milliseconds wait = throttle_.WaitFor(exchange.clientAddress);
        if (wait.count() > 0) {
            return Respond(connection, exchange, LoginRefusal({LoginThrottle::Verdict::kWait, wait}));
        }
        if (length && *length > kJsonMaxBytes) {
            return Respond(connection, exchange,
                           ErrorReply(MHD_HTTP_CONTENT_TOO_LARGE, "the body is larger than 1 MiB"));
        }
        return MHD_YES;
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
        if (length && *length > kJsonMaxBytes) {
            return Respond(connection, exchange,
                           ErrorReply(MHD_HTTP_CONTENT_TOO_LARGE, "the body is larger than 1 MiB"));
        }
        return MHD_YES;
    }
    return BeginCall(connection, exchange, path);
}

MHD_Result Server::BeginCall(MHD_Connection* connection, Exchange& exchange, const std::string& path) {
    std::optional<CallPath> call = ParseCallPath(path.substr(kApiPrefix.size()));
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
    exchange.api = call->api;
    exchange.version = call->version;
    exchange.methodName = call->method;

    const std::optional<std::uint64_t> length = ContentLength(connection);
    const char* type = Header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
    const MediaType media = ClassifyMediaType(type == nullptr ? "" : type);
    if (media == MediaType::kMultipart) {
        exchange.bodyKind = BodyKind::kMultipart;
        if (length && *length > kMultipartMaxBytes) {
            return Respond(connection, exchange,
                           ErrorReply(MHD_HTTP_CONTENT_TOO_LARGE, "the upload is larger than 1 MiB"));
        }
        exchange.postProcessor.reset(MHD_create_post_processor(connection, 64 * 1024, &Server::OnPostData, &exchange));
        if (!exchange.postProcessor) {
            return Respond(connection, exchange,
                           ErrorReply(MHD_HTTP_BAD_REQUEST, "the multipart body has no boundary"));
        }
        return MHD_YES;
    }
    if (media == MediaType::kJson || (media == MediaType::kNone && (!length || *length == 0))) {
        exchange.bodyKind = BodyKind::kJson;
        if (length && *length > kJsonMaxBytes) {
            return Respond(connection, exchange,
                           ErrorReply(MHD_HTTP_CONTENT_TOO_LARGE, "the body is larger than 1 MiB"));
        }
        return MHD_YES;
    }
    return Respond(
        connection, exchange,
        ErrorReply(MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, "the body must be application/json or multipart/form-data"));
}

MHD_Result Server::TakeBody(Exchange& exchange, const char* data, size_t size) {
    exchange.received += size;
    if (exchange.route == Route::kPage) {
        // A page request's body means nothing; it is read and dropped.
        return exchange.received > kJsonMaxBytes ? MHD_NO : MHD_YES;
    }
    if (exchange.route == Route::kCall && exchange.bodyKind == BodyKind::kMultipart) {
        // A body without a length of its own that runs past the bound is
        // cut off: reading on would let one client hold the server's disk.
        if (exchange.received > kMultipartMaxBytes) {
            return MHD_NO;
        }
        if (!exchange.refusal) {
            MHD_post_process(exchange.postProcessor.get(), data, size);
        }
        return MHD_YES;
    }
    if (exchange.received > 4 * kJsonMaxBytes) {
        return MHD_NO;
    }
    if (exchange.received > kJsonMaxBytes) {
        exchange.body.clear();
        exchange.body.shrink_to_fit();
        if (!exchange.refusal) {
            exchange.refusal = ErrorReply(MHD_HTTP_CONTENT_TOO_LARGE, "the body is larger than 1 MiB");
        }
        return MHD_YES;
    }
    exchange.body.append(data, size);
    return MHD_YES;
}

MHD_Result Server::OnPostData(void* cls, MHD_ValueKind, const char* key, const char* filename, const char*, const char*,
                              const char* data, uint64_t offset, size_t size) {
    auto& exchange = *static_cast<Exchange*>(cls);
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
    if (filename != nullptr) {
        const std::string param = name + "_tmp";
        if (offset == 0) {
            if (exchange.fields.isMember(param) || exchange.fields.isMember(name)) {
                return refuse(MHD_HTTP_BAD_REQUEST,
                              "the form field " + yelt::common::EscapeForLog(name) + " is given twice");
            }
            if (exchange.uploads.size() >= kMaxUploads) {
                return refuse(MHD_HTTP_CONTENT_TOO_LARGE, "more than 8 files in one upload");
            }
            try {
                exchange.uploads.push_back(std::make_unique<TempUpload>(*exchange.uploadDirectory));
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
            return refuse(MHD_HTTP_CONTENT_TOO_LARGE,
                          "the file " + yelt::common::EscapeForLog(name) + " is larger than 1 MiB");
        }
        if (error != 0) {
            exchange.currentUpload->Remove();
            return refuse(MHD_HTTP_INTERNAL_SERVER_ERROR, "the upload cannot be stored");
        }
        return MHD_YES;
    }
    exchange.currentUpload = nullptr;
    if (EndsWithTmp(name)) {
        return refuse(MHD_HTTP_BAD_REQUEST,
                      "the parameter " + yelt::common::EscapeForLog(name) + " is the server's to set");
    }
    exchange.fieldBytes += size;
    if (exchange.fieldBytes > kFieldsMaxBytes) {
        return refuse(MHD_HTTP_CONTENT_TOO_LARGE, "the form's fields hold more than 64 KiB");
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
        return ServePage(connection, exchange, exchange.path.c_str());
    case Route::kLogin:
        return FinishLogin(connection, exchange);
    case Route::kLogout:
        return FinishLogout(connection, exchange);
    case Route::kCall:
        return FinishCall(connection, exchange);
    case Route::kAnswered:
        break;
    }
    return MHD_YES;
}

MHD_Result Server::ServePage(MHD_Connection* connection, Exchange& exchange, const char* url) {
    const std::string method = exchange.method;
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD) {
        Reply reply = ErrorReply(MHD_HTTP_METHOD_NOT_ALLOWED, "the page takes GET and HEAD only");
        reply.headers.emplace_back(MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        return Respond(connection, exchange, reply);
    }
    auto it = page_.find(PagePath(url));
    if (it == page_.end()) {
        return Respond(connection, exchange, ErrorReply(MHD_HTTP_NOT_FOUND, "no such page"));
    }
    exchange.route = Route::kAnswered;
    exchange.status = MHD_HTTP_OK;
    return MHD_queue_response(connection, MHD_HTTP_OK, it->second->response);
}

MHD_Result Server::FinishLogin(MHD_Connection* connection, Exchange& exchange) {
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
    return Defer(
        connection, exchange, logins_, [this, address, password] { return Login(address, password); },
        [this, address] { throttle_.Leave(address); });
}

Reply Server::Login(const std::string& address, const std::string& password) {
    // Looked at again right before the hash: a failure of the address's
    // own may have ended while this login was queued.
    const LoginThrottle::Admission admission = throttle_.Attempt(address);
    if (admission.verdict != LoginThrottle::Verdict::kGo) {
        return LoginRefusal(admission);
    }
    if (!host::VerifyPassword(config_.passwordHash, password)) {
        throttle_.Failed(address);
        return ErrorReply(MHD_HTTP_UNAUTHORIZED, "wrong password");
    }
    throttle_.Succeeded(address);
    const host::Session session = sessions_.Create();
    Json::Value data(Json::objectValue);
    data["csrf_token"] = session.csrfToken;
    Reply reply = SuccessReply(data);
    reply.headers.emplace_back(MHD_HTTP_HEADER_SET_COOKIE,
                               SessionCookie(session.id, static_cast<long>(sessions_.limits().absolute.count())));
    return reply;
}

MHD_Result Server::FinishLogout(MHD_Connection* connection, Exchange& exchange) {
    sessions_.End(exchange.sessionId);
    Reply reply = SuccessReply(Json::Value());
    reply.headers.emplace_back(MHD_HTTP_HEADER_SET_COOKIE, SessionCookie("", 0));
    return Respond(connection, exchange, reply);
}

std::string Server::SessionCookie(const std::string& value, long maxAge) const {
    std::string cookie = std::string(kCookieName) + "=" + value +
                         "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(maxAge);
    if (config_.tls) {
        cookie += "; Secure";
    }
    return cookie;
}

MHD_Result Server::FinishCall(MHD_Connection* connection, Exchange& exchange) {
    if (exchange.bodyKind == BodyKind::kMultipart) {
        // Destroying the processor hands over what it still holds.
        exchange.postProcessor.reset();
        for (const auto& upload : exchange.uploads) {
            if (upload->Finish() != 0 && !exchange.refusal) {
                exchange.refusal = ErrorReply(MHD_HTTP_INTERNAL_SERVER_ERROR, "the upload cannot be stored");
            }
        }
    }
    if (exchange.refusal) {
        exchange.uploads.clear();
        return Respond(connection, exchange, *exchange.refusal);
    }
    if (exchange.bodyKind == BodyKind::kJson) {
        if (exchange.body.empty()) {
            exchange.fields = Json::Value(Json::objectValue);
        } else {
            auto parsed = host::ParseParams(exchange.body);
            if (auto* bad = std::get_if<host::ParamsError>(&parsed)) {
                return Respond(connection, exchange, ErrorReply(MHD_HTTP_BAD_REQUEST, "the body " + bad->problem));
            }
            exchange.fields = std::get<Json::Value>(std::move(parsed));
        }
        exchange.body.clear();
        for (const std::string& name : exchange.fields.getMemberNames()) {
            if (EndsWithTmp(name)) {
                return Respond(connection, exchange,
                               ErrorReply(MHD_HTTP_BAD_REQUEST, "the parameter " + yelt::common::EscapeForLog(name) +
                                                                    " is the server's to set"));
            }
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
        reply = AnswerReply(host::Invoke(exchange.found.method, exchange.fields));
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
