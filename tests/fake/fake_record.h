// How the fake writes a call into the call log: "Name(arg,arg,...)", texts as
// they are (control bytes escaped, a null pointer as "null"), lists as
// "[a,b]", JSON values compact, and hashes and streams by the number of their
// allocation in the test ("hash#1", "stream#1").
#pragma once

#include <json/json.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/ylibc.h"

namespace orvanel::test::fake {

std::string Escape(const std::string& text);
std::string Arg(const char* text);
std::string Arg(const std::string& text);
std::string Arg(int value);
std::string Arg(const std::vector<std::string>& list);
std::string Arg(const Json::Value& value);
std::string Arg(const YLIBCSzHash* hash);
std::string Arg(const FILE* stream);

// Names given to hashes and streams as the fake hands them out.
void NameHash(const YLIBCSzHash* hash);
void NameStream(const FILE* stream);

template <typename... Args>
std::string Call(const char* name, const Args&... args) {
    std::string text = name;
    text += '(';
    bool first = true;
    ((text += (first ? "" : ","), text += Arg(args), first = false), ...);
    text += ')';
    return text;
}

template <typename... Args>
void Record(const char* name, const Args&... args);

}  // namespace orvanel::test::fake

#include "fake/fake_platform.h"

namespace orvanel::test::fake {

template <typename... Args>
void Record(const char* name, const Args&... args) {
    record(Call(name, args...));
}

}  // namespace orvanel::test::fake
