/*
 * Builds HTTP requests as plain text and exchanges them with a server on the loopback address,
 * over a bare socket or through OpenSSL. Bytes received beyond what a call needed stay in the
 * connection's pending buffer, which the reading calls look at before the socket, so the order of
 * the calls decides which answer each one sees. All reading goes through one helper that waits
 * against a deadline, and the one-shot function at the end ties connecting, writing and reading
 * together.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvanel::test {

namespace {

// Changes ASCII letters only, whatever the locale, which is enough for header names.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The answer's head and body in `data`; nullopt while the head is not whole.
std::optional<HttpResponse> ParseHead(const std::string& data, std::size_t& bodyStart) {
    // The blank line ends the head. Until it has arrived nothing is parsed, and the caller tries
    // again with more data.
    const std::size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos) {
        return std::nullopt;
    }
    HttpResponse response;
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < end) {
        // Always found: the blank line itself begins with a line end at `end`, so the last header
        // stops there and lineStart moves past `end`, which ends the loop.
        std::size_t lineEnd = data.find("\r\n", lineStart);
        const std::string line = data.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (first) {
            first = false;
            const std::size_t space = line.find(' ');
            // In "HTTP/1.1 200 OK" the first space is at 8, and atoi reads from 9 up to the next
            // space, giving 200. A line without a space gives 0, the same as no answer.
            response.status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        // For a value of spaces only the search gives npos, and the erase then empties the whole
        // value.
        value.erase(0, value.find_first_not_of(' '));
        response.headers.emplace_back(line.substr(0, colon), value);
    }
    bodyStart = end + 4;
    return response;
}

}  // namespace

std::string HttpResponse::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (Lower(key) == Lower(name)) {
            return value;
        }
    }
    return "";
}

// Nothing is escaped or checked, so a test can put malformed text in any field. The caller's
// headers follow Host and Connection, and a repeated name is sent twice.
std::string RequestText(const HttpRequest& request, int port) {
    const std::string host = request.host.empty() ? "127.0.0.1:" + std::to_string(port) : request.host;
    std::string text = request.method + " " + request.path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : request.headers) {
        text += name + ": " + value + "\r\n";
    }
    // An empty body is still announced, as length 0. With the flag off, a test can leave the
    // length out or give a false one among its own headers.
    if (request.withLength) {
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    }
    return text + "\r\n" + request.body;
}

// The boundary is fixed and the values are not searched for it, so a value must not contain it.
// Each delimiter line is two dashes and the boundary; the last one has two more dashes after it.
std::pair<std::string, std::string> MultipartBody(const std::vector<FormPart>& parts) {
    const std::string boundary = "----orvanel-test-boundary-7f3a";
    std::string body;
    for (const FormPart& part : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        // An empty filename still makes the part a file; only an unset one makes it a plain field.
        if (part.filename) {
            body += "; filename=\"" + *part.filename + "\"\r\nContent-Type: application/octet-stream";
        }
        body += "\r\n\r\n" + part.value + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return {body, "multipart/form-data; boundary=" + boundary};
}

// Owns the OpenSSL objects but not the socket. The connection declares it after the descriptor, so
// it is destroyed first, while the socket is still open.
struct HttpConnection::Tls {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    ~Tls() {
        if (ssl != nullptr) {
            SSL_free(ssl);
        }
        if (context != nullptr) {
            SSL_CTX_free(context);
        }
    }
};

HttpConnection::HttpConnection(int port, bool tls, const std::string& from) {
    fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_.Valid()) {
        throw std::runtime_error("socket failed");
    }
    // The port is left at 0, so the kernel picks a free one for the given source address.
    if (!from.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
            ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            throw std::runtime_error("cannot bind to " + from + ": " + std::strerror(errno));
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
    // Small writes go out at once, which matters to a test that sends a request in pieces.
    const int one = 1;
    ::setsockopt(fd_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // These bounds hold for the blocking socket calls that OpenSSL makes itself, in the handshake
    // as well, where no poll comes first.
    timeval bound{20, 0};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (tls) {
        tls_ = std::make_unique<Tls>();
        // Certificate checking is not turned on, and an OpenSSL client does not check by default,
        // so a self-signed certificate is accepted.
        tls_->context = SSL_CTX_new(TLS_client_method());
        tls_->ssl = tls_->context != nullptr ? SSL_new(tls_->context) : nullptr;
        if (tls_->ssl == nullptr || SSL_set_fd(tls_->ssl, fd_.Get()) != 1 || SSL_connect(tls_->ssl) != 1) {
            tls_.reset();
            throw std::runtime_error("TLS handshake failed");
        }
    }
}

// Defined here because the unique_ptr can delete a Tls only where that type is complete.
HttpConnection::~HttpConnection() = default;

bool HttpConnection::Write(const std::string& bytes) {
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done < bytes.size()) {
        if (!tls_) {
            // A server that answers before the body is all sent (a refusal by
            // the declared length) stops reading: the rest is not sent, and
            // the answer is read instead.
            pollfd fd{fd_.Get(), POLLOUT | POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            // Readable wins over writable. A closed connection also shows as readable, so false
            // can mean either an early answer or a close, with part of the bytes already sent.
            if ((fd.revents & POLLIN) != 0 || (fd.revents & POLLOUT) == 0) {
                return false;
            }
        }
        ssize_t n;
        if (tls_) {
            n = SSL_write(tls_->ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
        } else {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the test program. MSG_DONTWAIT leaves the waiting to the poll above,
            // so EAGAIN goes round the loop.
            n = ::send(fd_.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int HttpConnection::ReadSome(char* buffer, int size, std::chrono::steady_clock::time_point deadline) {
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so a poll could wait
    // for data that is already here.
    if (tls_ && SSL_pending(tls_->ssl) > 0) {
        return SSL_read(tls_->ssl, buffer, size);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return -1;
    }
    pollfd fd{fd_.Get(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        return -1;
    }
    if (tls_) {
        return SSL_read(tls_->ssl, buffer, size);
    }
    return static_cast<int>(::recv(fd_.Get(), buffer, static_cast<std::size_t>(size), 0));
}

HttpResponse HttpConnection::Read(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Starts with what an earlier call read too much of; a whole answer may be there already.
    std::string data = std::move(pending_);
    pending_.clear();
    std::optional<HttpResponse> response;
    std::size_t bodyStart = 0;
    char buffer[65536];
    for (;;) {
        if (!response) {
            response = ParseHead(data, bodyStart);
            // An interim answer (100 Continue) is skipped.
            if (response && response->status == 100) {
                data.erase(0, bodyStart);
                response.reset();
                // Goes back to parse before reading, since the final answer may have come in the
                // same packet as the interim one.
                continue;
            }
        }
        if (response) {
            const std::string length = response->Header("Content-Length");
            // Without a Content-Length the loop goes on until the peer closes or the deadline
            // passes.
            if (!length.empty() && data.size() - bodyStart >= std::stoul(length)) {
                break;
            }
        }
        const int n = ReadSome(buffer, sizeof buffer, deadline);
        // A close, an error and a timeout all end the reading, and a body cut short is returned as
        // far as it came.
        if (n <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    if (!response) {
        return HttpResponse{};
    }
    const std::string length = response->Header("Content-Length");
    std::size_t bodyEnd = data.size();
    if (!length.empty()) {
        // With the body at 40, a length of 5 and 50 bytes in hand, the body is bytes 40 to 44 and
        // the last 5 wait in pending_. The minimum covers a body that ended early.
        bodyEnd = std::min(data.size(), bodyStart + std::stoul(length));
    }
    response->body = data.substr(bodyStart, bodyEnd - bodyStart);
    pending_ = data.substr(bodyEnd);
    return *response;
}

bool HttpConnection::ReadContinue(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    std::size_t end = std::string::npos;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        const int n = ReadSome(buffer, sizeof buffer, deadline);
        if (n <= 0) {
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    // Another answer is left whole in pending_, so a following Read returns it.
    if (pending_.rfind("HTTP/1.1 100 ", 0) != 0) {
        return false;
    }
    pending_.erase(0, end + 4);
    return true;
}

bool HttpConnection::PeerCloses(std::chrono::milliseconds timeout) {
    if (!pending_.empty()) {
        return false;
    }
    char byte;
    // A timeout in ReadSome gives -1 without setting errno, so a reset left over from an earlier
    // call would otherwise count as a close.
    errno = 0;
    const int n = ReadSome(&byte, 1, std::chrono::steady_clock::now() + timeout);
    if (n == 0) {
        return true;
    }
    return n < 0 && !tls_ && (errno == ECONNRESET || errno == EPIPE);
}

HttpResponse Send(int port, const HttpRequest& request, bool tls) {
    HttpConnection connection(port, tls);
    // The result is passed over on purpose: a server that refuses early stops the write, and its
    // answer is still there to read.
    connection.Write(RequestText(request, port));
    return connection.Read();
}

std::string CookieValue(const std::string& setCookie, const std::string& name) {
    const std::string prefix = name + "=";
    if (setCookie.rfind(prefix, 0) != 0) {
        return "";
    }
    // For "sid=abc; Path=/" and the name "sid", the semicolon is at 7 and the prefix is 4 long, so
    // 3 characters are taken. Without a semicolon the count stays huge and substr stops at the end
    // of the text.
    return setCookie.substr(prefix.size(), setCookie.find(';') - prefix.size());
}

}  // namespace orvanel::test
