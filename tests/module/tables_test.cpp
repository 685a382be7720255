// The module's entry points and its two dispatch tables.
#include <string>

#include "module/contract_support.h"

namespace orvanel::test::contract {
namespace {

struct Row {
    const char* api;
    const char* method;
};

// The order is part of what is tested: row i here is compared with row i of the handler table.
constexpr Row kHandlerRows[] = {
    {kApiClient, "get"},      {kApiClient, "set"},        {kApiClient, "test"},
    {kApiClientCA, "upload"}, {kApiClientCA, "download"},
};

// The same five pairs as the handler rows in another order: "test" leads and "get" comes third,
// and "download" precedes "upload".
constexpr Row kCheckRows[] = {
    {kApiClient, "test"},       {kApiClient, "set"},      {kApiClient, "get"},
    {kApiClientCA, "download"}, {kApiClientCA, "upload"},
};

class TablesTest : public ContractTest {};

TEST_F(TablesTest, HandlerTableHasFiveRowsInOrderAndAClosingRow) {
    const ApiEntry* table = ApiTable();
    ASSERT_NE(table, nullptr);
    for (size_t i = 0; i < std::size(kHandlerRows); ++i) {
        SCOPED_TRACE(i);
        // Stops the test at a null name, so a table that closes early is not read past its end.
        ASSERT_NE(table[i].api, nullptr);
        EXPECT_STREQ(table[i].api, kHandlerRows[i].api);
        EXPECT_EQ(table[i].version, 1);
        EXPECT_STREQ(table[i].method, kHandlerRows[i].method);
        EXPECT_NE(table[i].handler, nullptr);
    }
    // The row after the five expected ones, index 5, must be empty, which also shows that there is
    // no sixth method.
    const ApiEntry& closing = table[std::size(kHandlerRows)];
    EXPECT_EQ(closing.api, nullptr);
    EXPECT_EQ(closing.version, 0);
    EXPECT_EQ(closing.method, nullptr);
    EXPECT_EQ(closing.handler, nullptr);
}

TEST_F(TablesTest, CheckTableHasFiveRowsInItsOwnOrderAndAClosingRow) {
    const ApiCheckEntry* table = CheckTable();
    ASSERT_NE(table, nullptr);
    for (size_t i = 0; i < std::size(kCheckRows); ++i) {
        SCOPED_TRACE(i);
        // As with the handlers, a table that is too short ends the test here and not beyond its
        // closing row.
        ASSERT_NE(table[i].api, nullptr);
        EXPECT_STREQ(table[i].api, kCheckRows[i].api);
        EXPECT_EQ(table[i].version, 1);
        EXPECT_STREQ(table[i].method, kCheckRows[i].method);
        EXPECT_NE(table[i].check, nullptr);
        EXPECT_EQ(table[i].reserved1, nullptr);
        EXPECT_EQ(table[i].reserved2, nullptr);
    }
    const ApiCheckEntry& closing = table[std::size(kCheckRows)];
    EXPECT_EQ(closing.api, nullptr);
    EXPECT_EQ(closing.version, 0);
    EXPECT_EQ(closing.method, nullptr);
    EXPECT_EQ(closing.check, nullptr);
    EXPECT_EQ(closing.reserved1, nullptr);
    EXPECT_EQ(closing.reserved2, nullptr);
}

// Compares addresses, not contents: an equal copy of the table would fail.
TEST_F(TablesTest, CheckTableIsTheExportedData) { EXPECT_EQ(CheckTable(), CheckTableSymbol()); }

// get, download and upload share one always-true check, set and test have
// their own.
TEST_F(TablesTest, OneCheckSharedByTheMethodsThatTakeNoSettings) {
    // The shared check serves as the reference. The last comparison is needed too, since "set" and
    // "test" could both differ from it and still be one function.
    const APICheckFunc get = Check(kApiClient, "get");
    EXPECT_EQ(Check(kApiClientCA, "download"), get);
    EXPECT_EQ(Check(kApiClientCA, "upload"), get);
    EXPECT_NE(Check(kApiClient, "set"), get);
    EXPECT_NE(Check(kApiClient, "test"), get);
    EXPECT_NE(Check(kApiClient, "set"), Check(kApiClient, "test"));
}

TEST_F(TablesTest, SamePointersBeforeAndAfterRequests) {
    // Taken before the first request. The calls repeated at once show that the address is stable
    // by itself, those after the three requests that handling them does not move or replace the
    // tables.
    const ApiEntry* handlers = ApiTable();
    const ApiCheckEntry* checks = CheckTable();
    EXPECT_EQ(ApiTable(), handlers);
    EXPECT_EQ(CheckTable(), checks);

    RunHandler(kApiClient, "get", Json::Value(Json::objectValue));
    RunHandler(kApiClient, "set", Json(R"({"enable": false})"));
    RunHandler(kApiClientCA, "upload", Json::Value(Json::objectValue));

    EXPECT_EQ(ApiTable(), handlers);
    EXPECT_EQ(CheckTable(), checks);
    EXPECT_EQ(CheckTableSymbol(), checks);
}

struct AllowCase {
    const char* api;
    const char* method;
    const char* params;
};

// Each of the three methods comes twice, with an empty object and with parameters filled in, so
// that a check which looked at its parameters would have something to object to.
constexpr AllowCase kAllowCases[] = {
    {kApiClient, "get", "{}"},        {kApiClient, "get", R"({"enable": "x", "port": [1]})"},
    {kApiClientCA, "download", "{}"}, {kApiClientCA, "download", R"({"anything": null})"},
    {kApiClientCA, "upload", "{}"},   {kApiClientCA, "upload", R"({"upload_crt_tmp": 5})"},
};

TEST_F(TablesTest, AlwaysAllowCheckPassesAndLeavesTheResponseUntouched) {
    for (const AllowCase& c : kAllowCases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params);
        // The fixture is set up once for the whole loop, so the fakes are reset for each case.
        fake::Reset();
        Answer answer;
        EXPECT_TRUE(RunCheck(c.api, c.method, Json(c.params), &answer));
        // Passing is not enough: the check must also leave the state unset, make no recorded call
        // and log nothing.
        EXPECT_EQ(answer.state, YELT::APIResponse::State::kNone);
        EXPECT_TRUE(answer.output);
        // The message is built only when the expectation fails, so front() is not reached on an
        // empty list.
        EXPECT_TRUE(fake::calls().empty()) << fake::calls().front();
        EXPECT_TRUE(LogTexts().empty());
    }
}

}  // namespace
}  // namespace orvanel::test::contract
