// One request and what the server has learnt of it so far, from its first
// header to its answer.
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_reply.h"
#include "module_set.h"
#include "multipart_reader.h"
#include "read_views.h"
#include "server_config.h"
#include "upload_files.h"

namespace orvanel::host {

enum class Route { kPage, kLogin, kLogout, kCall, kRead, kAnswered };

enum class BodyKind { kJson, kMultipart };

struct Exchange {
    // The server's: its limits and its upload directory.
    const ServerConfig* config = nullptr;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // For the access log, control bytes escaped.
    std::string method;
    std::string path;
    unsigned status = 0;

    Route route = Route::kPage;
    // The connection ends with this request's answer.
    bool closeAfter = false;
    std::string clientAddress;
    std::string sessionId;

    // A module call.
    FoundMethod found;
    // A view of the server's own.
    const ReadView* view = nullptr;

    BodyKind bodyKind = BodyKind::kJson;
    std::string body;
    std::uint64_t received = 0;
    // A refusal found while the body came in; answered once it is all read.
    std::optional<Reply> refusal;

    // multipart/form-data: the fields, and the files as "<field>_tmp" in
    // the server's upload directory.
    std::unique_ptr<MultipartReader> multipart;
    Json::Value fields = Json::Value(Json::objectValue);
    std::size_t fieldBytes = 0;
    std::vector<std::unique_ptr<TempUpload>> uploads;
    TempUpload* currentUpload = nullptr;

    // Made by a worker while the connection is suspended.
    std::optional<Reply> reply;
    bool suspended = false;
};

}  // namespace orvanel::host
