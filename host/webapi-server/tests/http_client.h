// A small HTTP/1.1 client of the tests' own, over a raw socket (and OpenSSL
// for HTTPS), so that a test can send exactly the bytes it means, malformed
// ones included. One connection per request; every wait bounded.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

namespace orvanel::test {

struct HttpResponse {
    // 0 when the server closed the connection without an answer.
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of the name, case aside; empty when there is none.
    std::string Header(const std::string& name) const;
};

struct HttpRequest {
    std::string method = "POST";
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length is added unless this is false.
    bool withLength = true;
    // The Host header's value; empty: the server's own, 127.0.0.1:PORT.
    std::string host;
};

// The request's bytes, with Host and Connection: close.
std::string RequestText(const HttpRequest& request, int port);

// A multipart/form-data body of fields and files, and its Content-Type.
struct FormPart {
    std::string name;
    std::string value;
    // Set: the part is a file of this client-side name.
    std::optional<std::string> filename;
};
std::pair<std::string, std::string> MultipartBody(const std::vector<FormPart>& parts);

// A connection to 127.0.0.1:port, from the loopback address `from` (another
// client address: 127.0.0.2, ...) when given; HTTPS when tls. Throws when it
// cannot connect (or the TLS handshake fails).
class HttpConnection {
public:
    HttpConnection(int port, bool tls = false, const std::string& from = "");
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Writes the bytes; false when the peer has closed.
    bool Write(const std::string& bytes);
    // Reads one answer, until the body's length is in or the peer closes,
    // at most until `timeout`. What follows it is kept for the next Read.
    HttpResponse Read(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Reads an interim 100 Continue, which tells that the server has the
    // request's header; false when another answer, or none, comes first.
    bool ReadContinue(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Whether the peer closes the connection (or resets it) with nothing
    // more sent, waited for at most `timeout`.
    bool PeerCloses(std::chrono::milliseconds timeout);

private:
    struct Tls;
    int ReadSome(char* buffer, int size, std::chrono::steady_clock::time_point deadline);

    yelt::common::UniqueFd fd_;
    std::unique_ptr<Tls> tls_;
    std::string pending_;
};

// One request on a connection of its own.
HttpResponse Send(int port, const HttpRequest& request, bool tls = false);

// The value of a cookie in a Set-Cookie header ("name=value; ...").
std::string CookieValue(const std::string& setCookie, const std::string& name);

}  // namespace orvanel::test
