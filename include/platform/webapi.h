// The web API framework: the request, response, parameter, validator, JSON and
// download objects that handlers and check functions of a module receive or use,
// and the host-side operations with which a server builds a request and reads
// the answer back.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace YELT {

enum PARAM_NECESSITY {
    PARAM_REQUIRED = 0,
    PARAM_OPTIONAL = 1,
};

// The outcome of a typed parameter fetch. IsInvalid: required and absent, or
// present with a value that is not of the fetched type (or refused by the
// validator given to the fetch).
template <typename T>
class APIParameter {
public:
    APIParameter() = default;
    APIParameter(bool set, bool invalid, T value) : set_(set), invalid_(invalid), value_(std::move(value)) {}

    bool IsSet() const { return set_; }
    bool IsInvalid() const { return invalid_; }
    const T& Get() const { return value_; }

private:
    bool set_ = false;
    bool invalid_ = false;
    T value_{};
};

class APIRequest {
public:
    // Host side: a request over a JSON object of parameters. A value that is
    // not an object is taken as a request without parameters.
    explicit APIRequest(const Json::Value& params = Json::Value(Json::objectValue));
    ~APIRequest();
    APIRequest(const APIRequest&) = delete;
    APIRequest& operator=(const APIRequest&) = delete;

    // The named parameter's value, or `defaultValue` when the request lacks it.
    Json::Value GetParam(const std::string& name, const Json::Value& defaultValue) const;

    // Typed fetches. A string is a JSON string; an integer is a JSON integer
    // (not a boolean, not a fraction) within the range of int; a boolean is a
    // JSON true or false. A null validator accepts every value of the type.
    APIParameter<std::string> GetAndCheckString(const std::string& name, PARAM_NECESSITY necessity,
                                                bool (*validator)(const std::string&)) const;
    APIParameter<int> GetAndCheckInt(const std::string& name, PARAM_NECESSITY necessity,
                                     bool (*validator)(const int&)) const;
    APIParameter<bool> GetAndCheckBool(const std::string& name, PARAM_NECESSITY necessity,
                                       bool (*validator)(const bool&)) const;

    // Host side: all parameters.
    const Json::Value& Params() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class APIResponse {
public:
    enum class State { kNone, kSuccess, kError };

    APIResponse();
    ~APIResponse();
    APIResponse(const APIResponse&) = delete;
    APIResponse& operator=(const APIResponse&) = delete;

    void SetSuccess(const Json::Value& data = Json::Value());
    void SetError(int code, const Json::Value& data = Json::Value());
    // Off: the framework writes no answer of its own for this call (a download).
    void SetEnableOutput(bool enable);

    // Host side: what the handler left.
    State GetState() const;
    int ErrorCode() const;
    const Json::Value& Data() const;
    bool OutputEnabled() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class APIValidator {
public:
    // True when the text parameter is set and its value equals a member of `list`
    // (a JSON array; members that are not strings never match).
    static bool IsBelong(const APIParameter<std::string>& parameter, const Json::Value& list);
};

class WebAPIUtil {
public:
    // The value of a JSON text; a null value when the text is not well-formed JSON.
    static Json::Value ParseJson(const std::string& text);
};

// A file answer. Output sends the file at the path to the download sink of the
// calling thread (host side, below); without a sink nothing is sent.
class APIDownload {
public:
    APIDownload();
    ~APIDownload();
    APIDownload(const APIDownload&) = delete;
    APIDownload& operator=(const APIDownload&) = delete;

    void SetHeader(const std::string& name, const std::string& value);
    // 0 when the file was read whole and handed to the sink, < 0 otherwise.
    int Output(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Host side: while one lives, the downloads of its thread deliver into it.
// Sinks nest; the innermost one receives.
class DownloadSink {
public:
    DownloadSink();
    ~DownloadSink();
    DownloadSink(const DownloadSink&) = delete;
    DownloadSink& operator=(const DownloadSink&) = delete;

    bool Delivered() const;
    const std::vector<std::pair<std::string, std::string>>& Headers() const;
    const std::string& Body() const;
    const std::string& Path() const;

    // Called by APIDownload::Output.
    void Deliver(std::vector<std::pair<std::string, std::string>> headers, std::string path, std::string body);
    static DownloadSink* Current();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace YELT
