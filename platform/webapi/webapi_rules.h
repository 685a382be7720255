// The framework's rules on values: what a typed fetch accepts, list
// membership, JSON parsing, download headers and bodies. The framework's
// objects apply them; test doubles that record the framework's calls apply
// the same ones.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/webapi.h"

namespace yelt::webapi {

using Headers = std::vector<std::pair<std::string, std::string>>;

YELT::APIParameter<std::string> FetchString(const Json::Value& params, const std::string& name,
                                            YELT::PARAM_NECESSITY necessity, bool (*validator)(const std::string&));
YELT::APIParameter<int> FetchInt(const Json::Value& params, const std::string& name, YELT::PARAM_NECESSITY necessity,
                                 bool (*validator)(const int&));
YELT::APIParameter<bool> FetchBool(const Json::Value& params, const std::string& name, YELT::PARAM_NECESSITY necessity,
                                   bool (*validator)(const bool&));

bool Belongs(const YELT::APIParameter<std::string>& parameter, const Json::Value& list);

Json::Value ParseJson(const std::string& text);

// Header names compare without letter case; setting one again replaces it.
void SetHeader(Headers& headers, const std::string& name, const std::string& value);
// Reads the file whole and hands it with the headers to the calling thread's
// sink: 0, or -1 without a sink, for a header that could split the answer, or
// for a file that is not a readable regular file within the size limit.
int Deliver(const Headers& headers, const std::string& path);

}  // namespace yelt::webapi
