// The server's HTTP face: the answer envelope, every refusal with its status
// and reason, the page, login and sessions, uploads and downloads.
#include <gtest/gtest.h>

#include <thread>

#include "server_test.h"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;

const std::string kMiB(1024 * 1024, 'x');

// --- The envelope: what a module answers, as webapi-call prints it. ---

struct EnvelopeCase {
    const char* name;
    const char* method;
    const char* body;
    const char* answer;
};

constexpr EnvelopeCase kEnvelopeCases[] = {
    {"success_with_data", "echo", R"({"value":{"a":[1,"x"],"b":null}})",
     R"({"success":true,"data":{"a":[1,"x"],"b":null}})"},
    {"success_without_body", "echo", "", R"({"success":true,"data":null})"},
    {"utf8_kept", "echo", R"({"value":"grüße"})", R"({"success":true,"data":"grüße"})"},
    {"module_error", "fail", "{}", R"({"success":false,"error":{"code":5001,"data":null}})"},
};

class EnvelopeTest : public ServerTest {};

TEST_F(EnvelopeTest, ModuleAnswersAreTheJsonLineOfWebapiCall) {
    StartServer();
    for (const EnvelopeCase& c : kEnvelopeCases) {
        SCOPED_TRACE(c.name);
        HttpResponse response = Call(c.method, c.body);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.Header("Content-Type"), "application/json");
        EXPECT_EQ(response.body, c.answer);
    }
}

TEST_F(EnvelopeTest, ThePackagesGetAnswersAsTheCommandLineCallPrints) {
    StartServerWithModules({kModule.string()});
    HttpResponse response = CallJson(Port(), session_, kClientApi, "get", "{}");
    MethodResult direct = CallMethod(kClientApi, "get", Json::Value(Json::objectValue));
    ASSERT_EQ(direct.run.status, 0) << direct.run.err;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body + "\n", direct.run.out);
}

TEST_F(EnvelopeTest, SeveralModulesServeEachItsOwnMethods) {
    StartServerWithModules({ORVANEL_SERVER_TEST_MODULE, ORVANEL_HOST_TEST_MODULE});
    EXPECT_EQ(Call("echo", R"({"value":1})").body, R"({"success":true,"data":1})");
    HttpResponse other = CallJson(Port(), session_, "Test.Host", "echo", R"({"value":2})");
    EXPECT_EQ(other.body, R"({"success":true,"data":2})");
}

// --- Refusals: each status with its reason, as the error object. ---

struct RefusalCase {
    const char* name;
    HttpRequest (*make)(const ServerTest& test, const SignedIn& session);
    int status;
    int code;
    const char* reason;
};

HttpRequest Api(const SignedIn& s, const std::string& path, const std::string& type, const std::string& body) {
    HttpRequest request;
    request.path = path;
    request.headers = {{"Cookie", s.cookie}, {"X-CSRF-Token", s.csrfToken}};
    if (!type.empty()) {
        request.headers.emplace_back("Content-Type", type);
    }
    request.body = body;
    return request;
}

HttpRequest Echo(const SignedIn& s, const std::string& body) {
    return Api(s, "/webapi/Test.Server/1/echo", "application/json", body);
}

HttpRequest Form(const SignedIn& s, const std::vector<FormPart>& parts) {
    auto [body, type] = MultipartBody(parts);
    return Api(s, "/webapi/Test.Server/1/inspect", type, body);
}

const RefusalCase kRefusalCases[] = {
    {"malformed_json", [](const ServerTest&, const SignedIn& s) { return Echo(s, "{\"value\":"); }, 400, 400,
     "the body is not valid JSON"},
    {"body_not_an_object", [](const ServerTest&, const SignedIn& s) { return Echo(s, "[1,2]"); }, 400, 400,
     "must be a JSON object"},
    {"tmp_parameter_in_json",
     [](const ServerTest&, const SignedIn& s) { return Echo(s, R"({"upload_crt_tmp":"/etc/passwd"})"); }, 400, 400,
     "upload_crt_tmp is the server's to set"},
    {"tmp_field_in_form",
     [](const ServerTest&, const SignedIn& s) {
         return Form(s, {{"upload_crt_tmp", "/etc/passwd", std::nullopt}});
     },
     400, 400, "upload_crt_tmp is the server's to set"},
    {"file_field_twice",
     [](const ServerTest&, const SignedIn& s) {
         return Form(s, {{"upload_crt", "a", "a.crt"}, {"upload_crt", "b", "b.crt"}});
     },
     400, 400, "upload_crt is given twice"},
    {"no_cookie",
     [](const ServerTest&, const SignedIn& s) {
         HttpRequest r = Echo(s, "{}");
         r.headers.erase(r.headers.begin());
         return r;
     },
     401, 401, "not signed in"},
    {"unknown_cookie",
     [](const ServerTest&, const SignedIn& s) {
         HttpRequest r = Echo(s, "{}");
         r.headers[0].second = "orvanel_session=" + std::string(64, 'a');
         return r;
     },
     401, 401, "not signed in"},
    {"no_csrf_token",
     [](const ServerTest&, const SignedIn& s) {
         HttpRequest r = Echo(s, "{}");
         r.headers.erase(r.headers.begin() + 1);
         return r;
     },
     403, 403, "X-CSRF-Token"},
    {"wrong_csrf_token",
     [](const ServerTest&, const SignedIn& s) {
         HttpRequest r = Echo(s, "{}");
         r.headers[1].second = std::string(64, '0');
         return r;
     },
     403, 403, "X-CSRF-Token"},
    {"logout_without_token",
     [](const ServerTest&, const SignedIn& s) {
         HttpRequest r = Api(s, "/webapi/auth/logout", "", "");
         r.headers.erase(r.headers.begin() + 1);
         return r;
     },
     403, 403, "X-CSRF-Token"},
    {"unknown_api", [](const ServerTest&, const SignedIn& s) { return Api(s, "/webapi/No.Such/1/echo", "", ""); }, 404,
     103, "no such API, version or method"},
    {"unknown_version",
     [](const ServerTest&, const SignedIn& s) { return Api(s, "/webapi/Test.Server/2/echo", "", ""); }, 404, 103,
     "no such API, version or method"},
    {"unknown_method",
     [](const ServerTest&, const SignedIn& s) { return Api(s, "/webapi/Test.Server/1/nothing", "", ""); }, 404, 103,
     "no such API, version or method"},
    {"version_not_a_number",
     [](const ServerTest&, const SignedIn& s) { return Api(s, "/webapi/Test.Server/v1/echo", "", ""); }, 404, 103,
     "no such API, version or method"},
    {"path_too_short", [](const ServerTest&, const SignedIn& s) { return Api(s, "/webapi/Test.Server/1", "", ""); },
     404, 103, "no such API, version or method"},
    {"no_such_page",
     [](const ServerTest&, const SignedIn&) {
         HttpRequest r;
         r.method = "GET";
         r.path = "/missing.html";
         return r;
     },
     404, 404, "no such page"},
    {"get_on_the_api",
     [](const ServerTest&, const SignedIn& s) {
         HttpRequest r = Echo(s, "");
         r.method = "GET";
         return r;
     },
     405, 405, "POST only"},
    {"post_on_the_page",
     [](const ServerTest&, const SignedIn&) {
         HttpRequest r;
         r.path = "/index.html";
         return r;
     },
     405, 405, "GET and HEAD only"},
    {"json_over_1_mib", [](const ServerTest&, const SignedIn& s) { return Echo(s, "{\"value\":\"" + kMiB + "\"}"); },
     413, 413, "larger than 1 MiB"},
    {"login_over_1_mib",
     [](const ServerTest&, const SignedIn&) {
         HttpRequest r;
         r.path = "/webapi/auth/login";
         r.headers = {{"Content-Type", "application/json"}};
         r.body = "{\"password\":\"" + kMiB + "\"}";
         return r;
     },
     413, 413, "larger than 1 MiB"},
    {"file_over_1_mib",
     [](const ServerTest&, const SignedIn& s) {
         return Form(s, {{"upload_crt", kMiB + "y", "big.crt"}});
     },
     413, 413, "the file upload_crt is larger than 1 MiB"},
    {"form_over_its_bound",
     [](const ServerTest&, const SignedIn& s) {
         return Form(s, {{"upload_crt", kMiB + kMiB + kMiB, "big.crt"}});
     },
     413, 413, "the body is larger than 2 MiB"},
    {"file_part_named_tmp",
     [](const ServerTest&, const SignedIn& s) {
         return Form(s, {{"upload_crt_tmp", "x", "a.crt"}});
     },
     400, 400, "upload_crt_tmp is the server's to set"},
    {"form_without_closing_boundary",
     [](const ServerTest&, const SignedIn& s) {
         HttpRequest r = Form(s, {{"note", "kept", std::nullopt}});
         // Cut at the line end before the closing delimiter.
         r.body.erase(r.body.rfind("\r\n--"));
         return r;
     },
     400, 400, "ends before its closing boundary"},
    {"nul_in_the_path",
     [](const ServerTest&, const SignedIn&) {
         HttpRequest r;
         r.method = "GET";
         r.path = "/index.html%00anything";
         return r;
     },
     400, 400, "NUL"},
    {"login_as_a_form",
     [](const ServerTest&, const SignedIn&) {
         HttpRequest r;
         r.path = "/webapi/auth/login";
         r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
         r.body = std::string("{\"password\":\"") + kPassword + "\"}";
         return r;
     },
     415, 415, "application/json"},
    {"login_without_a_type",
     [](const ServerTest&, const SignedIn&) {
         HttpRequest r;
         r.path = "/webapi/auth/login";
         r.body = std::string("{\"password\":\"") + kPassword + "\"}";
         return r;
     },
     415, 415, "application/json"},
    {"other_content_type",
     [](const ServerTest&, const SignedIn& s) { return Api(s, "/webapi/Test.Server/1/echo", "text/plain", "value=1"); },
     415, 415, "application/json or multipart/form-data"},
};

class RefusalTest : public ServerTest {};

TEST_F(RefusalTest, EachRefusalHasItsStatusAndReason) {
    StartServer();
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.name);
        HttpResponse response = Send(Port(), c.make(*this, session_));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.Header("Content-Type"), "application/json");
        if (response.Header("Content-Type") != "application/json") {
            continue;
        }
        Json::Value answer = ParseJson(response.body);
        EXPECT_EQ(answer["success"], false);
        EXPECT_EQ(answer["error"]["code"], c.code);
        EXPECT_NE(answer["error"]["reason"].asString().find(c.reason), std::string::npos) << response.body;
        // No refusal leaves an uploaded file behind.
        EXPECT_EQ(ListDir(kUploadDir), std::vector<std::string>{});
    }
}

TEST_F(RefusalTest, MethodNotAllowedNamesTheMethodsThatAre) {
    StartServer();
    HttpRequest api = SignedRequest("/webapi/Test.Server/1/echo", "", "");
    api.method = "PUT";
    EXPECT_EQ(Send(Port(), api).Header("Allow"), "POST");
    HttpRequest page;
    page.method = "DELETE";
    page.path = "/";
    EXPECT_EQ(Send(Port(), page).Header("Allow"), "GET, HEAD");
}

TEST_F(RefusalTest, FailedLoginsAreThrottledWithRetryAfter) {
    StartServer();
    // The throttle's free failures are spent, then the next try is held off.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(LogIn(Port(), "wrong"), std::runtime_error);
    }
    HttpRequest request;
    request.path = "/webapi/auth/login";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"password":"wrong"})";
    HttpResponse first = Send(Port(), request);
    EXPECT_EQ(first.status, 401);
    HttpResponse held = Send(Port(), request);
    EXPECT_EQ(held.status, 429);
    EXPECT_GE(std::stoi(held.Header("Retry-After")), 1);
    EXPECT_EQ(ParseJson(held.body)["error"]["code"], 429);
    // Even the right password waits its turn.
    request.body = std::string(R"({"password":")") + kPassword + "\"}";
    EXPECT_EQ(Send(Port(), request).status, 429);
}

// --- Framing (RFC 9112): nothing of one request is read as another. ---

struct FramingCase {
    const char* name;
    // The request's bytes, for the Host given; a second request follows on
    // the same connection, which is kept alive.
    std::string (*bytes)(const std::string& host);
    int status;
};

const FramingCase kFramingCases[] = {
    {"two_differing_lengths",
     [](const std::string& host) {
         return "GET / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 3\r\nContent-Length: 10\r\n\r\nabc";
     },
     400},
    {"length_and_chunked",
     [](const std::string& host) {
         return "GET / HTTP/1.1\r\nHost: " + host +
                "\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
     },
     200},
    {"no_host", [](const std::string&) { return std::string("GET / HTTP/1.1\r\n\r\n"); }, 400},
    {"two_hosts",
     [](const std::string& host) { return "GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: " + host + "\r\n\r\n"; }, 400},
    {"unknown_coding",
     [](const std::string& host) {
         return "GET / HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: gzip\r\n\r\nabc";
     },
     501},
    {"coding_before_chunked",
     [](const std::string& host) {
         return "GET / HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n";
     },
     501},
    {"chunked_in_http_1_0",
     [](const std::string& host) {
         return "GET / HTTP/1.0\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n";
     },
     400},
};

class FramingTest : public ServerTest {};

TEST_F(FramingTest, DoubtfulFramingIsRefusedOrAnsweredAndTheConnectionClosed) {
    StartServer();
    const std::string host = "127.0.0.1:" + std::to_string(Port());
    for (const FramingCase& c : kFramingCases) {
        SCOPED_TRACE(c.name);
        HttpConnection connection(Port());
        ASSERT_TRUE(connection.Write(c.bytes(host) + "GET /app.js HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        const HttpResponse first = connection.Read(std::chrono::seconds(10));
        EXPECT_EQ(first.status, c.status) << first.body;
        EXPECT_EQ(first.Header("Connection"), "close");
        // What followed is never answered as a request of its own.
        EXPECT_TRUE(connection.PeerCloses(std::chrono::seconds(10)));
    }
    // A request framed one way only keeps its connection.
    HttpConnection kept(Port());
    ASSERT_TRUE(kept.Write("GET / HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                           "GET /app.js HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    EXPECT_EQ(kept.Read().status, 200);
    const HttpResponse second = kept.Read();
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, kPageFiles[1].content);
}

// --- Where a state-changing request comes from. ---

struct ForeignCase {
    const char* name;
    // Headers for the server on `port`.
    std::vector<std::pair<std::string, std::string>> (*headers)(int port);
    bool taken;
};

std::string Local(int port) { return "127.0.0.1:" + std::to_string(port); }

const ForeignCase kForeignCases[] = {
    {"own_address",
     [](int port) {
         return std::vector<std::pair<std::string, std::string>>{{"Host", Local(port)}};
     },
     true},
    {"own_page",
     [](int port) {
         return std::vector<std::pair<std::string, std::string>>{
             {"Host", Local(port)}, {"Origin", "http://" + Local(port)}, {"Sec-Fetch-Site", "same-origin"}};
     },
     true},
    {"localhost",
     [](int port) {
         const std::string name = "localhost:" + std::to_string(port);
         return std::vector<std::pair<std::string, std::string>>{{"Host", name}, {"Origin", "http://" + name}};
     },
     true},
    {"configured_name",
     [](int port) {
         const std::string name = "Appliance.Example:" + std::to_string(port);
         return std::vector<std::pair<std::string, std::string>>{{"Host", name}, {"Origin", "http://" + name}};
     },
     true},
    {"rebound_name",
     [](int port) {
         return std::vector<std::pair<std::string, std::string>>{{"Host", "evil.example:" + std::to_string(port)}};
     },
     false},
    {"host_without_its_port",
     [](int) {
         return std::vector<std::pair<std::string, std::string>>{{"Host", "127.0.0.1"}};
     },
     false},
    {"other_site",
     [](int port) {
         return std::vector<std::pair<std::string, std::string>>{{"Host", Local(port)},
                                                                 {"Origin", "http://evil.example"}};
     },
     false},
    {"other_port",
     [](int port) {
         return std::vector<std::pair<std::string, std::string>>{{"Host", Local(port)},
                                                                 {"Origin", "http://" + Local(port + 1)}};
     },
     false},
    {"other_scheme",
     [](int port) {
         return std::vector<std::pair<std::string, std::string>>{{"Host", Local(port)},
                                                                 {"Origin", "https://" + Local(port)}};
     },
     false},
    {"opaque_origin",
     [](int port) {
         return std::vector<std::pair<std::string, std::string>>{{"Host", Local(port)}, {"Origin", "null"}};
     },
     false},
    {"cross_site_fetch",
     [](int port) {
         return std::vector<std::pair<std::string, std::string>>{{"Host", Local(port)},
                                                                 {"Sec-Fetch-Site", "cross-site"}};
     },
     false},
};

class ForeignRequestTest : public ServerTest {};

TEST_F(ForeignRequestTest, LoginLogoutAndCallsComeOnlyFromThisServersOwnPage) {
    StartServer({"--server-name", "appliance.example"});
    for (const ForeignCase& c : kForeignCases) {
        SCOPED_TRACE(c.name);
        auto send = [&](HttpRequest request) {
            for (auto& [name, value] : c.headers(Port())) {
                if (name == "Host") {
                    request.host = value;
                } else {
                    request.headers.emplace_back(name, value);
                }
            }
            return Send(Port(), request);
        };
        HttpRequest login;
        login.path = "/webapi/auth/login";
        login.headers = {{"Content-Type", "application/json"}};
        login.body = std::string(R"({"password":")") + kPassword + "\"}";
        const HttpResponse loggedIn = send(login);
        const HttpResponse called = send(SignedRequest("/webapi/Test.Server/1/echo", "application/json", "{}"));
        const SignedIn other = LogIn(Port(), kPassword);
        HttpRequest logout = SignedRequest("/webapi/auth/logout", "", "");
        logout.headers = {{"Cookie", other.cookie}, {"X-CSRF-Token", other.csrfToken}};
        const HttpResponse loggedOut = send(logout);
        for (const HttpResponse* response : {&loggedIn, &called, &loggedOut}) {
            EXPECT_EQ(response->status, c.taken ? 200 : 403) << response->body;
        }
        // A refused logout leaves the session as it was.
        EXPECT_EQ(CallJson(Port(), other, kTestApi, "echo", "{}").status, c.taken ? 401 : 200);
    }
}

// --- The page. ---

class PageTest : public ServerTest {};

TEST_F(PageTest, FilesAreServedWithTheirTypesAndTheSecurityHeaders) {
    StartServer();
    struct Get {
        const char* path;
        const char* file;
    };
    constexpr Get kGets[] = {{"/", "/index.html"},
                             {"/index.html", "/index.html"},
                             {"/app.js", "/app.js"},
                             {"/css/style.css", "/css/style.css"}};
    for (const Get& get : kGets) {
        SCOPED_TRACE(get.path);
        const PageFileCase* file = nullptr;
        for (const PageFileCase& f : kPageFiles) {
            if (std::string(f.path) == get.file) {
                file = &f;
            }
        }
        ASSERT_NE(file, nullptr);
        HttpRequest request;
        request.method = "GET";
        request.path = get.path;
        HttpResponse response = Send(Port(), request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, file->content);
        EXPECT_EQ(response.Header("Content-Type"), file->contentType);
        EXPECT_EQ(response.Header("Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'");
        EXPECT_EQ(response.Header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(response.Header("Referrer-Policy"), "no-referrer");
    }
}

TEST_F(PageTest, HeadAnswersTheHeadersWithoutTheBody) {
    StartServer();
    HttpRequest request;
    request.method = "HEAD";
    request.path = "/app.js";
    HttpResponse response = Send(Port(), request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Length"), std::to_string(std::string(kPageFiles[1].content).size()));
    EXPECT_EQ(response.body, "");
}

// A browser, like any HTTP/1.1 client, keeps its connection for the page's
// next file; a server that closes after each file makes every one of them
// pay for a new connection.
TEST_F(PageTest, AKeptConnectionIsAnsweredRequestAfterRequest) {
    StartServer();
    constexpr const char* kPaths[] = {"/", "/index.html", "/app.js"};
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        HttpConnection connection(Port());
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("request " + std::to_string(i + 1));
            ASSERT_TRUE(connection.Write(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
            const HttpResponse response = connection.Read();
            ASSERT_EQ(response.status, 200);
            EXPECT_NE(response.Header("Connection"), "close");
        }
    }
}

TEST_F(PageTest, ThePageIsReadOnceAtStart) {
    StartServer();
    WriteFile(kPageDir / "late.html", "late");
    HttpRequest request;
    request.method = "GET";
    request.path = "/late.html";
    EXPECT_EQ(Send(Port(), request).status, 404);
    fs::remove(kPageDir / "late.html");
}

// --- Login and sessions. ---

class SessionTest : public ServerTest {};

struct LoginCase {
    const char* name;
    const char* body;
    int status;
};

constexpr LoginCase kLoginCases[] = {
    {"right_password", R"({"password":"correct horse battery"})", 200},
    {"wrong_password", R"({"password":"correct horse"})", 401},
    {"empty_password", R"({"password":""})", 401},
    {"no_password", R"({})", 400},
    {"password_not_text", R"({"password":1})", 400},
    {"not_json", "password=correct", 400},
};

TEST_F(SessionTest, LoginTakesOnlyTheRightPassword) {
    StartServer();
    for (const LoginCase& c : kLoginCases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.path = "/webapi/auth/login";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = c.body;
        HttpResponse response = Send(Port(), request);
        EXPECT_EQ(response.status, c.status) << response.body;
        EXPECT_EQ(response.Header("Set-Cookie").empty(), c.status != 200);
    }
}

TEST_F(SessionTest, TheCookieIsHttpOnlyStrictAndExpires) {
    StartServer({"--session-lifetime", "600"});
    HttpRequest request;
    request.path = "/webapi/auth/login";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::string(R"({"password":")") + kPassword + "\"}";
    const std::string cookie = Send(Port(), request).Header("Set-Cookie");
    for (const char* attribute : {"; Path=/", "; HttpOnly", "; SameSite=Strict", "; Max-Age=600"}) {
        SCOPED_TRACE(attribute);
        EXPECT_NE(cookie.find(attribute), std::string::npos) << cookie;
    }
    // Plain HTTP on loopback: a Secure cookie would never come back.
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);
}

TEST_F(SessionTest, LogoutEndsTheSession) {
    StartServer();
    const SignedIn other = LogIn(Port(), kPassword);
    EXPECT_EQ(Call("echo", "{}").status, 200);
    HttpResponse out = Send(Port(), SignedRequest("/webapi/auth/logout", "", ""));
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, R"({"success":true,"data":null})");
    EXPECT_NE(out.Header("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(Call("echo", "{}").status, 401);
    EXPECT_EQ(Send(Port(), SignedRequest("/webapi/auth/logout", "", "")).status, 401);
    // Another session lives on.
    EXPECT_EQ(CallJson(Port(), other, kTestApi, "echo", "{}").status, 200);
}

TEST_F(SessionTest, AnIdleSessionEnds) {
    StartServer({"--session-idle", "1"});
    EXPECT_EQ(Call("echo", "{}").status, 200);
    // Any request would start the idle time again, so none is made before
    // the second is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    HttpResponse response = Call("echo", "{}");
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(ParseJson(response.body)["error"]["code"], 401);
}

// --- Uploads and downloads. ---

class UploadTest : public ServerTest {};

TEST_F(UploadTest, AFileReachesTheHandlerAsAPrivateFileAndIsGoneAfter) {
    StartServer();
    const std::string content = "-----BEGIN CERTIFICATE-----\n\x01\x02\xff\n";
    HttpResponse response =
        Send(Port(), Form(session_, {{"upload_crt", content, "../../etc/ca.crt"}, {"note", "kept", std::nullopt}}));
    ASSERT_EQ(response.status, 200) << response.body;
    const Json::Value data = ParseJson(response.body)["data"];
    EXPECT_EQ(data["exists"], true);
    EXPECT_EQ(data["content"].asString(), content);
    EXPECT_EQ(data["mode"], 0600);
    EXPECT_EQ(data["note"], "kept");
    const fs::path path = data["path"].asString();
    EXPECT_EQ(path.parent_path(), kUploadDir);
    EXPECT_EQ(path.filename().string().find("ca.crt"), std::string::npos);
    EXPECT_EQ(ModeOf(kUploadDir), 0700);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(ListDir(kUploadDir), std::vector<std::string>{});
}

// RFC 2046 allows a boundary of one character.
TEST_F(UploadTest, AOneCharacterBoundaryIsTaken) {
    StartServer();
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"upload_crt\"; filename=\"ca.crt\"\r\n\r\n"
        "one\r\n--b\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nkept\r\n--b--\r\n";
    HttpResponse response =
        Send(Port(), SignedRequest("/webapi/Test.Server/1/inspect", "multipart/form-data; boundary=b", body));
    ASSERT_EQ(response.status, 200) << response.body;
    const Json::Value data = ParseJson(response.body)["data"];
    EXPECT_EQ(data["content"], "one");
    EXPECT_EQ(data["note"], "kept");
}

TEST_F(UploadTest, TheFileIsRemovedWhateverTheAnswer) {
    StartServer();
    auto [body, type] = MultipartBody({{"upload_crt", "x", "ca.crt"}});
    HttpResponse response = Send(Port(), SignedRequest("/webapi/Test.Server/1/fail", type, body));
    EXPECT_EQ(response.body, R"({"success":false,"error":{"code":5001,"data":null}})");
    EXPECT_EQ(ListDir(kUploadDir), std::vector<std::string>{});
}

TEST_F(UploadTest, ADownloadIsTheFilesBytesWithItsHeaders) {
    StartServer();
    const std::string bytes = std::string("-----BEGIN CERTIFICATE-----\n\0\xff", 31) + std::string(70000, 'c');
    WriteFile(kWork / "ca.crt", bytes);
    Json::Value params(Json::objectValue);
    params["path"] = (kWork / "ca.crt").string();
    HttpResponse response = Call("download", Json::writeString(Json::StreamWriterBuilder(), params));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, bytes);
    // The server's own length, not the one the module set.
    EXPECT_EQ(response.Header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(response.Header("Content-Type"), "application/x-x509-ca-cert");
    EXPECT_EQ(response.Header("Content-Disposition"), "attachment; filename=\"ca.crt\"");
}

}  // namespace
}  // namespace orvanel::test
