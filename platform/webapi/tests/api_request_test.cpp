/*
 * Tests how a request answers typed and untyped lookups. A table drives the three typed getters
 * through absent, well-typed and wrongly typed parameters without a validator, and compares the
 * set and invalid flags. Separate tests then cover the returned values, validators, defaults and
 * requests built from something other than an object. The table rows are JSON text, so they also
 * pass through WebAPIUtil::ParseJson, and a change in its parsing can show up here.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/webapi.h"

namespace YELT {
namespace {

// Picks the getter at run time, since the three return different types and cannot share one
// function pointer.
enum class Getter { kString, kInt, kBool };

struct FetchCase {
    const char* name;
    const char* paramsJson;  // the request's parameters; the fetched one is "p"
    Getter getter;
    PARAM_NECESSITY necessity;
    // The two flags are independent: absent and required is false, true; absent and optional is
    // false, false; a wrong type is true, true; an accepted value is true, false.
    bool set;
    bool invalid;
};

// The necessity matters only in the absent rows. In "past int max", 2147483648 is one more than an
// int holds, so it is present but invalid, although the parameter is optional.
constexpr FetchCase kFetchCases[] = {
    // Absent.
    {"absent string required", "{}", Getter::kString, PARAM_REQUIRED, false, true},
    {"absent string optional", "{}", Getter::kString, PARAM_OPTIONAL, false, false},
    {"absent int required", "{\"q\": 1}", Getter::kInt, PARAM_REQUIRED, false, true},
    {"absent bool optional", "{\"q\": true}", Getter::kBool, PARAM_OPTIONAL, false, false},
    // Strings.
    {"string", "{\"p\": \"udp\"}", Getter::kString, PARAM_REQUIRED, true, false},
    {"empty string", "{\"p\": \"\"}", Getter::kString, PARAM_OPTIONAL, true, false},
    {"number as string", "{\"p\": 5}", Getter::kString, PARAM_OPTIONAL, true, true},
    {"bool as string", "{\"p\": true}", Getter::kString, PARAM_REQUIRED, true, true},
    {"null as string", "{\"p\": null}", Getter::kString, PARAM_OPTIONAL, true, true},
    {"array as string", "{\"p\": [\"udp\"]}", Getter::kString, PARAM_OPTIONAL, true, true},
    // Integers.
    {"int", "{\"p\": 514}", Getter::kInt, PARAM_REQUIRED, true, false},
    {"negative int", "{\"p\": -1}", Getter::kInt, PARAM_OPTIONAL, true, false},
    {"int max", "{\"p\": 2147483647}", Getter::kInt, PARAM_OPTIONAL, true, false},
    {"int min", "{\"p\": -2147483648}", Getter::kInt, PARAM_OPTIONAL, true, false},
    {"past int max", "{\"p\": 2147483648}", Getter::kInt, PARAM_OPTIONAL, true, true},
    {"below int min", "{\"p\": -2147483649}", Getter::kInt, PARAM_OPTIONAL, true, true},
    {"fraction", "{\"p\": 514.5}", Getter::kInt, PARAM_OPTIONAL, true, true},
    {"integral real", "{\"p\": 514.0}", Getter::kInt, PARAM_OPTIONAL, true, true},
    {"exponent real", "{\"p\": 5e2}", Getter::kInt, PARAM_OPTIONAL, true, true},
    {"text of digits", "{\"p\": \"514\"}", Getter::kInt, PARAM_OPTIONAL, true, true},
    {"bool as int", "{\"p\": true}", Getter::kInt, PARAM_REQUIRED, true, true},
    {"null as int", "{\"p\": null}", Getter::kInt, PARAM_OPTIONAL, true, true},
    // Booleans.
    {"true", "{\"p\": true}", Getter::kBool, PARAM_REQUIRED, true, false},
    {"false", "{\"p\": false}", Getter::kBool, PARAM_REQUIRED, true, false},
    {"one as bool", "{\"p\": 1}", Getter::kBool, PARAM_REQUIRED, true, true},
    {"zero as bool", "{\"p\": 0}", Getter::kBool, PARAM_OPTIONAL, true, true},
    {"text as bool", "{\"p\": \"true\"}", Getter::kBool, PARAM_OPTIONAL, true, true},
    {"null as bool", "{\"p\": null}", Getter::kBool, PARAM_REQUIRED, true, true},
    {"object as bool", "{\"p\": {}}", Getter::kBool, PARAM_OPTIONAL, true, true},
};

TEST(APIRequest, TypedFetches) {
    for (const auto& c : kFetchCases) {
        SCOPED_TRACE(c.name);
        // Parsing the text lets jsoncpp choose the number type, which is what tells 514 from 514.0
        // and 5e2.
        const Json::Value params = WebAPIUtil::ParseJson(c.paramsJson);
        // Malformed text in a row would parse to null, which a request treats as having no
        // parameters, and a row expecting an absent one could then pass for the wrong reason.
        ASSERT_TRUE(params.isObject());
        const APIRequest request(params);
        // The flags are copied out of each case because the parameter object has a different type
        // in each and ends with its block.
        bool set = false;
        bool invalid = false;
        switch (c.getter) {
        case Getter::kString: {
            const auto p = request.GetAndCheckString("p", c.necessity, nullptr);
            set = p.IsSet();
            invalid = p.IsInvalid();
            break;
        }
        case Getter::kInt: {
            const auto p = request.GetAndCheckInt("p", c.necessity, nullptr);
            set = p.IsSet();
            invalid = p.IsInvalid();
            break;
        }
        case Getter::kBool: {
            const auto p = request.GetAndCheckBool("p", c.necessity, nullptr);
            set = p.IsSet();
            invalid = p.IsInvalid();
            break;
        }
        }
        EXPECT_EQ(set, c.set);
        EXPECT_EQ(invalid, c.invalid);
    }
}

TEST(APIRequest, FetchedValues) {
    Json::Value params(Json::objectValue);
    params["server"] = "192.0.2.1";
    params["port"] = 6514;
    params["ssl"] = true;
    const APIRequest request(params);
    EXPECT_EQ(request.GetAndCheckString("server", PARAM_REQUIRED, nullptr).Get(), "192.0.2.1");
    EXPECT_EQ(request.GetAndCheckInt("port", PARAM_REQUIRED, nullptr).Get(), 6514);
    EXPECT_TRUE(request.GetAndCheckBool("ssl", PARAM_REQUIRED, nullptr).Get());
    // Text fetched as an int yields the empty value 0 instead of throwing or converting.
    EXPECT_EQ(request.GetAndCheckInt("server", PARAM_OPTIONAL, nullptr).Get(), 0);
}

// Both ends are allowed: 0 and 65535 pass, -1 and 65536 do not.
bool IsPort(const int& value) { return value >= 0 && value <= 65535; }
bool IsNonEmpty(const std::string& value) { return !value.empty(); }
bool IsTrue(const bool& value) { return value; }

TEST(APIRequest, ValidatorRefusalIsInvalid) {
    Json::Value params(Json::objectValue);
    params["good"] = 514;
    params["bad"] = 70000;
    params["empty"] = "";
    params["off"] = false;
    const APIRequest request(params);
    EXPECT_FALSE(request.GetAndCheckInt("good", PARAM_REQUIRED, IsPort).IsInvalid());
    const auto bad = request.GetAndCheckInt("bad", PARAM_REQUIRED, IsPort);
    // A refusal does not make the parameter absent, so a caller can tell a bad value from a
    // missing one.
    EXPECT_TRUE(bad.IsSet());
    EXPECT_TRUE(bad.IsInvalid());
    // An empty string is present and of the right type, so it is the validator that makes it
    // invalid; the same goes for false in the next check.
    EXPECT_TRUE(request.GetAndCheckString("empty", PARAM_OPTIONAL, IsNonEmpty).IsInvalid());
    EXPECT_TRUE(request.GetAndCheckBool("off", PARAM_OPTIONAL, IsTrue).IsInvalid());
    // An absent optional parameter is not shown to the validator.
    EXPECT_FALSE(request.GetAndCheckInt("absent", PARAM_OPTIONAL, IsPort).IsInvalid());
}

TEST(APIRequest, GetParamAndDefaults) {
    Json::Value params(Json::objectValue);
    params["present_null"] = Json::Value();
    // Indexing a missing name on a mutable value creates it, so this builds the nested object in
    // one step.
    params["app_filter"]["norvel"] = true;
    const APIRequest request(params);
    EXPECT_TRUE(request.GetParam("absent", Json::Value()).isNull());
    EXPECT_EQ(request.GetParam("absent", Json::Value("d")).asString(), "d");
    // The name is present, so its null wins over the default "d".
    EXPECT_TRUE(request.GetParam("present_null", Json::Value("d")).isNull());
    EXPECT_TRUE(request.GetParam("app_filter", Json::Value())["norvel"].asBool());
    // An empty name is looked up like any other and is simply absent here.
    EXPECT_TRUE(request.GetParam("", Json::Value()).isNull());
    // Also shows that the lookups of absent names above left no new null members in the request.
    EXPECT_EQ(request.Params(), params);
}

TEST(APIRequest, NonObjectIsRequestWithoutParameters) {
    // A null, a number and an array stand for the values that are not objects.
    for (const Json::Value& value : {Json::Value(), Json::Value(5), Json::Value(Json::arrayValue)}) {
        const APIRequest request(value);
        EXPECT_TRUE(request.Params().isObject());
        EXPECT_TRUE(request.Params().empty());
        // With no parameters, a required one is invalid through absence, not through an error in
        // the lookup.
        EXPECT_TRUE(request.GetAndCheckBool("enable", PARAM_REQUIRED, nullptr).IsInvalid());
    }
}

}  // namespace
}  // namespace YELT
