/*
 * Tests the answer object: its state before use, the replacement of one answer by the next, and
 * the output switch. The middle test runs its calls on one response in sequence, so its later
 * checks depend on what the earlier calls left behind.
 */
#include <gtest/gtest.h>

#include "platform/webapi.h"

namespace YELT {
namespace {

TEST(APIResponse, UntouchedResponse) {
    const APIResponse response;
    EXPECT_EQ(response.GetState(), APIResponse::State::kNone);
    EXPECT_EQ(response.ErrorCode(), 0);
    EXPECT_TRUE(response.Data().isNull());
    EXPECT_TRUE(response.OutputEnabled());
}

TEST(APIResponse, SuccessAndError) {
    APIResponse response;
    Json::Value data(Json::objectValue);
    data["port"] = 514;
    response.SetSuccess(data);
    EXPECT_EQ(response.GetState(), APIResponse::State::kSuccess);
    EXPECT_EQ(response.Data(), data);

    Json::Value refusal(Json::objectValue);
    refusal["name"] = "enable";
    refusal["reason"] = "required";
    // The success data with "port" must be gone afterwards, replaced whole and not merged with the
    // refusal.
    response.SetError(120, refusal);
    EXPECT_EQ(response.GetState(), APIResponse::State::kError);
    EXPECT_EQ(response.ErrorCode(), 120);
    EXPECT_EQ(response.Data(), refusal);

    // The last answer set is the answer.
    response.SetSuccess();
    EXPECT_EQ(response.GetState(), APIResponse::State::kSuccess);
    EXPECT_EQ(response.ErrorCode(), 0);
    // Success without an argument stores null, so the refusal does not linger.
    EXPECT_TRUE(response.Data().isNull());
}

TEST(APIResponse, OutputSwitch) {
    APIResponse response;
    response.SetEnableOutput(false);
    EXPECT_FALSE(response.OutputEnabled());
    // Switching output off does not count as an answer.
    EXPECT_EQ(response.GetState(), APIResponse::State::kNone);
    response.SetEnableOutput(true);
    EXPECT_TRUE(response.OutputEnabled());
}

}  // namespace
}  // namespace YELT
