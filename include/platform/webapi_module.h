// What a web API module exports: the rows of its handler table and of its check
// table, and the signatures of the functions they point to.
#pragma once

#include <cstdint>

#include "platform/webapi.h"

// Answers only through the response.
typedef void (*APIHandler)(YELT::APIRequest* request, YELT::APIResponse* response);
// True lets the request through to the handler; false refuses it after an error
// has been set on the response.
typedef bool (*APICheckFunc)(YELT::APIRequest* request, YELT::APIResponse* response);

struct ApiEntry {
    const char* api;
    int32_t version;
    const char* method;
    APIHandler handler;
};

struct ApiCheckEntry {
    const char* api;
    int32_t version;
    const char* method;
    APICheckFunc check;
    void* reserved1;
    void* reserved2;
};

// Both tables end with a row whose fields are all null or zero.
typedef const ApiEntry* (*GetAPITableFunc)();
typedef const ApiCheckEntry* (*GetAPICheckTableFunc)();

#define YELT_API_TABLE_SYMBOL "GetAPITable"
#define YELT_API_CHECK_TABLE_SYMBOL "GetAPICheckTable"
