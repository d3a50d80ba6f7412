// SPDX-License-Identifier: Apache-2.0
// The chat operations against a scripted request function: questions read from replies, request
// bodies, and the polling wait with its outcomes, progress reports and time budget.
#include "assistant/chat.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "transport/scripted_web_api.h"
#include "util/json_ref.h"

namespace {

// JSON_DECODE_ANY admits a bare value such as "\"text\"" at the top level; without it json_loads
// would return null and such a case would only repeat the null one. A null text gives a null
// reference, as for a missing member.
JsonRef parse(const char* text)
{
    return JsonRef(text ? json_loads(text, JSON_DECODE_ANY, nullptr) : nullptr);
}

// Answers requests in the order the replies were added, whatever they ask (the last reply
// repeats), and records them.
class ScriptedServer
{
public:
    // A reply with a body; a null body is an empty reply.
    void add(int32_t status, const char* body)
    {
        // Limits the row before to one use, so the next request moves on to the new row. The
        // newest row stays without that limit, which is what makes the last reply repeat.
        if (!api.rows.empty())
            api.rows.back().times = 1;
        api.on("", "", status, body ? body : "");
    }

    // The client refers to this server's `api`, and its two callbacks capture `this`, so the
    // server must outlive it. With `interruptAfterPolls` at 2 the check turns true once two
    // requests are recorded, whatever their kind; -1 never interrupts.
    ChatClient client(int interruptAfterPolls = -1)
    {
        // A test that adds no reply still gets a valid empty object for any request it makes.
        if (api.rows.empty())
            add(200, "{}");
        return ChatClient(
            api,
            [this, interruptAfterPolls] {
                return interruptAfterPolls >= 0 && static_cast<int>(requests.size()) >= interruptAfterPolls;
            },
            [this](std::chrono::milliseconds duration) { sleeps.push_back(duration); });
    }

    ScriptedWebApi api;
    // Another name for the list inside `api`, not a copy: clearing it restarts the count of
    // requests. It is bound to `api`, which therefore has to be declared before it.
    std::vector<ScriptedWebApi::Sent>& requests = api.sent;
    // Filled instead of sleeping, so a wait of 120 s passes at once and its intervals can be
    // checked.
    std::vector<std::chrono::milliseconds> sleeps;
};

// One reply member and what must be read from it. A null `json` stands for a member that is not
// there.
struct QuestionCase
{
    const char* json;
    bool found;
    int64_t id;
    bool multipleChoice;
    int32_t confirmationType;
    std::vector<std::string> options;
};

class ParsePendingQuestion : public testing::TestWithParam<QuestionCase>
{
};

TEST_P(ParsePendingQuestion, ReadsWhatTheServerSends)
{
    const QuestionCase& c = GetParam();
    PendingQuestion question;
    // Left-overs that the parser must remove, also when it finds no question and returns early.
    question.id = 99;
    question.text = "left over";
    question.options = {"stale"};
    JsonRef value = parse(c.json);
    EXPECT_EQ(parsePendingQuestion(value.get(), question), c.found);
    EXPECT_EQ(question.id, c.id);
    EXPECT_EQ(question.multipleChoice, c.multipleChoice);
    EXPECT_EQ(question.confirmationType, c.confirmationType);
    EXPECT_EQ(question.options, c.options);
    // The table has no column for the text, so it is compared only where it has to be empty.
    if (!c.found)
    {
        EXPECT_EQ(question.text, "");
    }
}

// The identifier is read leniently: "0x10" gives 16 and true gives 1, but 1.5 gives 0 and so no
// question. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows that the value
// stays an integer all the way. The confirmation type 4294967297 is 2^32 + 1 and comes out as 1.
// Options that are not texts are dropped, and "MultipleChoice" with a capital is not the multiple
// choice type.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePendingQuestion,
    testing::Values(
        QuestionCase{nullptr, false, 0, false, 0, {}}, QuestionCase{"[1]", false, 0, false, 0, {}},
        QuestionCase{"\"text\"", false, 0, false, 0, {}},
        QuestionCase{R"({"id": 0, "text": "no"})", false, 0, false, 0, {}},
        QuestionCase{R"({"text": "no id"})", false, 0, false, 0, {}},
        QuestionCase{R"({"id": 1.5, "text": "real"})", false, 0, false, 0, {}},
        QuestionCase{R"({"id": "0x10"})", true, 16, false, 0, {}},
        QuestionCase{R"({"id": true})", true, 1, false, 0, {}},
        QuestionCase{R"({"id": 9007199254740993, "confirmationType": "2"})", true, 9007199254740993, false, 2, {}},
        QuestionCase{
            R"({"id": 5, "type": "multipleChoice", "options": ["a", 1, "b", null]})", true, 5, true, 0, {"a", "b"}},
        QuestionCase{R"({"id": 5, "type": "MultipleChoice", "options": ["a"]})", true, 5, false, 0, {"a"}},
        QuestionCase{R"({"id": 5, "type": 7, "options": "a"})", true, 5, false, 0, {}},
        QuestionCase{R"({"id": -3, "confirmationType": 4294967297})", true, -3, false, 1, {}}));

TEST(ParsePendingQuestionTexts, TextsMissingOrOfAnotherTypeAreEmpty)
{
    PendingQuestion question;
    // The number in "context" reads as an empty text without spoiling the question, and a member
    // the parser does not know, such as "expiresAt", is ignored.
    JsonRef value = parse(R"({"id": 7, "text": "Sure?", "context": 12, "expiresAt": 1700000000})");
    ASSERT_TRUE(parsePendingQuestion(value.get(), question));
    EXPECT_EQ(question.text, "Sure?");
    EXPECT_EQ(question.context, "");
}

TEST(ChatRequests, PathsAndBodies)
{
    ScriptedServer server;
    // This one reply serves every call below. For the messages it is a 200 without "response",
    // which counts as success with an empty answer.
    server.add(200, R"({"chatId": 3})");
    ChatClient chat = server.client();
    uint32_t chatId = 0;
    std::string error;
    ASSERT_TRUE(chat.createChat(0, 0, &chatId, &error));
    EXPECT_EQ(chatId, 3u);
    ASSERT_TRUE(chat.createChat(55, 1234, &chatId, &error));
    ASSERT_TRUE(chat.answerQuestion(7, 42, false, -1, &error));
    // 5000000000 does not fit in 32 bits, so a question identifier cut short on its way into the
    // body would show up here.
    ASSERT_TRUE(chat.answerQuestion(7, 5000000000, true, 2, &error));
    ASSERT_TRUE(chat.clearChat(7, &error));
    // The largest 32-bit identifier: printed as a signed number it would come out as -1 in the
    // path.
    ASSERT_TRUE(chat.deleteChat(4294967295u, &error));
    ChatReply reply;
    JsonRef context = parse(R"({"objectId": 1234})");
    ASSERT_TRUE(chat.sendChatMessage(7, "héllo \"you\"", context.get(), reply, {}, &error));
    ASSERT_TRUE(chat.sendChatMessage(7, "plain", nullptr, reply, {}, &error));
    // The context stays the caller's.
    EXPECT_EQ(context.get()->refcount, 1u);

    // Method, path and body of each call above, in the order of the calls. Bodies are compared as
    // text, so the order of the members counts too: "incidentId" comes before "objectId". An
    // identifier of 0 is left out, which makes the first body "{}", and a request sent without a
    // body is recorded as an empty text.
    const std::vector<std::vector<std::string>> expected = {
        {"POST", "/v1/ai/chat", "{}"},
        {"POST", "/v1/ai/chat", R"({"incidentId": 55, "objectId": 1234})"},
        {"POST", "/v1/ai/chat/7/answer", R"({"questionId": 42, "positive": false, "selectedOption": -1})"},
        {"POST", "/v1/ai/chat/7/answer", R"({"questionId": 5000000000, "positive": true, "selectedOption": 2})"},
        {"POST", "/v1/ai/chat/7/clear", ""},
        {"DELETE", "/v1/ai/chat/4294967295", ""},
        {"POST", "/v1/ai/chat/7/message", R"({"message": "héllo \"you\"", "context": {"objectId": 1234}})"},
        {"POST", "/v1/ai/chat/7/message", R"({"message": "plain"})"},
    };
    // Asserted rather than expected because the loop below indexes the requests by the size of the
    // table.
    ASSERT_EQ(server.requests.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(server.requests[i].method, expected[i][0]) << i;
        EXPECT_EQ(server.requests[i].path, expected[i][1]) << i;
        EXPECT_EQ(server.requests[i].body, expected[i][2]) << i;
    }
}

// Tells the two ways of failing apart by what becomes of the caller's variable. It starts at 77: a
// request that fails leaves the 77, while a reply that arrives without a usable identifier
// overwrites it with 0.
TEST(ChatRequests, ChatIdentifierOfTheReply)
{
    struct Case
    {
        int32_t status;
        const char* body;
        bool ok;
        uint32_t chatId;
        const char* error;
    };
    // An identifier sent as the text "12" is accepted; "x", a plain 0 and a missing member all
    // read as 0 and give the same error. The null body is an empty reply, which fails in the
    // request itself even though its status is 200.
    const Case cases[] = {
        {200, R"({"chatId": "12"})", true, 12, ""},
        {200, R"({"chatId": 0})", false, 0, "Server did not provide chat ID"},
        {200, R"({"chatId": "x"})", false, 0, "Server did not provide chat ID"},
        {200, R"({})", false, 0, "Server did not provide chat ID"},
        {200, nullptr, false, 77, "Empty or malformed response received from server"},
        {500, R"({"reason": "down"})", false, 77, "down"},
    };
    for (const Case& c : cases)
    {
        ScriptedServer server;
        server.add(c.status, c.body);
        uint32_t chatId = 77;
        std::string error;
        EXPECT_EQ(server.client().createChat(0, 9, &chatId, &error), c.ok) << c.body;
        EXPECT_EQ(chatId, c.chatId) << c.body;
        EXPECT_EQ(error, c.error) << c.body;
    }
}

// The blocks share one `reply`, so each call also has to clear what the block before left in it.
TEST(ChatRequests, MessageRepliesAtOnceOrInTheBackground)
{
    ChatReply reply;
    std::string error;
    {
        ScriptedServer server;
        // An answer and a question may come together in a direct reply, and both are kept, unlike
        // in a polled reply that is completed.
        server.add(200, R"({"response": "**hi**", "pendingQuestion": {"id": 4, "text": "Sure?"}})");
        ASSERT_TRUE(server.client().sendChatMessage(1, "m", nullptr, reply, {}, &error));
        EXPECT_EQ(reply.response, "**hi**");
        EXPECT_EQ(reply.question.id, 4);
        EXPECT_EQ(server.requests.size(), 1u);
    }
    {
        ScriptedServer server;
        server.add(202, "{}");
        // The 202 makes sendChatMessage go on to poll, so this second reply answers the status
        // request.
        server.add(200, R"({"status": "completed", "response": "later"})");
        ASSERT_TRUE(server.client().sendChatMessage(1, "m", nullptr, reply, {}, &error));
        EXPECT_EQ(reply.response, "later");
        // The question with id 4 from the block above must be gone.
        EXPECT_EQ(reply.question.id, 0);
        ASSERT_EQ(server.requests.size(), 2u);
        EXPECT_EQ(server.requests[1].path, "/v1/ai/chat/1/status");
    }
    {
        ScriptedServer server;
        // The 202 alone is not enough: its body must be JSON, or the call fails without a single
        // poll.
        server.add(202, nullptr);
        EXPECT_FALSE(server.client().sendChatMessage(1, "m", nullptr, reply, {}, &error));
        EXPECT_EQ(error, "Empty or malformed response received from server");
        EXPECT_EQ(server.requests.size(), 1u);
    }
    {
        ScriptedServer server;
        // The byte 0xff occurs nowhere in UTF-8, so the body cannot be built and no request goes
        // out. The space after \xff ends the escape; a "b" directly behind it would be read as one
        // more hex digit.
        EXPECT_FALSE(server.client().sendChatMessage(1, "bad \xff byte", nullptr, reply, {}, &error));
        EXPECT_EQ(error, "message is not valid UTF-8");
        EXPECT_EQ(server.requests.size(), 0u);
    }
}

// A script of status replies and how the wait for it must end. A null entry in `statuses` is an
// empty reply. In `progress`, nullopt stands for a callback given null, that is, no function
// running.
struct WaitCase
{
    const char* name;
    std::vector<const char*> statuses; // the last repeats
    int interruptAfterPolls;           // -1: never
    bool ok;
    std::string error;
    std::string response;
    int64_t questionId;
    size_t polls;
    std::vector<std::optional<std::string>> progress;
};

class WaitForChatResponse : public testing::TestWithParam<WaitCase>
{
};

// Runs one wait against the scripted statuses. The number of progress reports also gives the
// number of sleeps: each report is followed by one sleep, except the last one before a time-out.
TEST_P(WaitForChatResponse, EndsAsTheStatusSays)
{
    const WaitCase& c = GetParam();
    ScriptedServer server;
    for (const char* status : c.statuses)
        server.add(200, status);
    // The names are copied because the pointer handed to the callback is good only during the
    // call.
    std::vector<std::optional<std::string>> progress;
    ChatReply reply;
    // Old content that must not survive, whether the wait succeeds or fails.
    reply.response = "stale";
    reply.question.id = 8;
    std::string error;
    const bool ok =
        server.client(c.interruptAfterPolls)
            .waitForChatResponse(
                6, reply,
                [&](const char* name) { progress.push_back(name ? std::optional<std::string>(name) : std::nullopt); },
                &error);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(reply.response, c.response);
    EXPECT_EQ(reply.question.id, c.questionId);
    EXPECT_EQ(server.requests.size(), c.polls);
    EXPECT_EQ(progress, c.progress);
    // One sleep between two polls, each of 500 ms.
    EXPECT_EQ(server.sleeps.size(), progress.size() - c.error.starts_with("Timeout waiting for assistant response"));
    for (auto sleep : server.sleeps)
        EXPECT_EQ(sleep, std::chrono::milliseconds(500));
}

// Processing with no function and no question, so each such poll reports null as progress.
const char* const kThinking = R"({"status": "processing"})";

// "Completed" polls three times but reports progress twice, as the last poll returns first, and
// its question 3 is dropped. In "Question" the id 0 does not end the wait, but the text "42" in
// the next poll does. "UnknownText" fails because of the capital letter alone. The interrupt is
// checked before a poll, so a limit of 0 makes no request and a limit of 2 makes exactly two. The
// closing lambda names each case by its `name`, which googletest requires to be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForChatResponse,
    testing::Values(
        WaitCase{"Completed",
                 {R"({"status": "processing", "currentFunction": "find_objects"})", kThinking,
                  R"({"status": "completed", "response": "done", "pendingQuestion": {"id": 3}})"},
                 -1,
                 true,
                 "",
                 "done",
                 0,
                 3,
                 {"find_objects", std::nullopt}},
        WaitCase{"Question",
                 {R"({"status": "processing", "pendingQuestion": {"id": 0}})",
                  R"({"status": "processing", "pendingQuestion": {"id": "42", "text": "Sure?"}})"},
                 -1,
                 true,
                 "",
                 "",
                 42,
                 2,
                 {std::nullopt}},
        WaitCase{"Idle", {R"({"status": "idle"})"}, -1, false, "Server is not processing any request", "", 0, 1, {}},
        WaitCase{"ErrorWithoutText", {R"({"status": "error"})"}, -1, false, "Request processing failed", "", 0, 1, {}},
        WaitCase{"ErrorEmptyText",
                 {R"({"status": "error", "errorMessage": ""})"},
                 -1,
                 false,
                 "Request processing failed",
                 "",
                 0,
                 1,
                 {}},
        WaitCase{"ErrorWithText",
                 {R"({"status": "error", "errorMessage": "overloaded"})"},
                 -1,
                 false,
                 "overloaded",
                 "",
                 0,
                 1,
                 {}},
        WaitCase{"UnknownText",
                 {R"({"status": "Completed", "response": "x"})"},
                 -1,
                 false,
                 "Unexpected request status received from server",
                 "",
                 0,
                 1,
                 {}},
        WaitCase{"NoStatus", {R"({})"}, -1, false, "Unexpected request status received from server", "", 0, 1, {}},
        WaitCase{"StatusNotText",
                 {R"({"status": 2})"},
                 -1,
                 false,
                 "Unexpected request status received from server",
                 "",
                 0,
                 1,
                 {}},
        WaitCase{
            "MalformedReply", {nullptr}, -1, false, "Empty or malformed response received from server", "", 0, 1, {}},
        WaitCase{"InterruptedBefore", {kThinking}, 0, false, "Request cancelled", "", 0, 0, {}},
        WaitCase{"InterruptedWhileWaiting",
                 {kThinking},
                 2,
                 false,
                 "Request cancelled",
                 "",
                 0,
                 2,
                 {std::nullopt, std::nullopt}}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// Pins the default of 120 s, since the tests using it set no limit of their own.
const char* const kDefaultLimitRanOut =
    "Timeout waiting for assistant response after 120 s; raise the limit with --ai-timeout";

// 240 sleeps of 500 ms add up to the 120 s limit. The poll after the last sleep still takes place
// and reports its progress, and only then does the wait give up, hence 241 requests and 241
// reports.
TEST(WaitForChatResponseBudget, GivesUpAfter240SleepsOfHalfASecond)
{
    ScriptedServer server;
    server.add(200, R"({"status": "processing"})");
    ChatReply reply;
    std::string error;
    int progressCalls = 0;
    EXPECT_FALSE(server.client().waitForChatResponse(
        6, reply, [&](const char*) { ++progressCalls; }, &error));
    EXPECT_EQ(error, kDefaultLimitRanOut);
    EXPECT_EQ(server.requests.size(), 241u);
    EXPECT_EQ(server.sleeps.size(), 240u);
    EXPECT_EQ(progressCalls, 241);
    EXPECT_EQ(reply.response, "");

    // A wait after one of the assistant's questions goes on with the count of the message: a
    // server that keeps asking cannot stretch the limit.
    server.requests.clear();
    // `reply` still carries the full 120 s, so the wait polls once, finds the request still
    // processing and gives up without a sleep.
    EXPECT_FALSE(server.client().waitForChatResponse(6, reply, {}, &error));
    EXPECT_EQ(error, kDefaultLimitRanOut);
    EXPECT_EQ(server.requests.size(), 1u);

    // The next message starts afresh.
    ScriptedServer next;
    next.add(202, "{}");
    next.add(200, R"({"status": "processing"})");
    // The used-up `reply` is passed in again. sendChatMessage sets its count back to 0, so the one
    // message request is followed by the full 241 polls.
    EXPECT_FALSE(next.client().sendChatMessage(6, "m", nullptr, reply, {}, &error));
    EXPECT_EQ(next.requests.size(), 1u + 241u);
}

// The limit is set on the API object and read from there by the wait. For 2000 ms the fifth poll
// finds four sleeps, exactly the limit. For 1250 ms the third poll finds 1000 ms and goes on, and
// the fourth finds 1500 ms and fails; the message names the limit, 1.25 s, and not the time
// counted.
TEST(WaitForChatResponseBudget, FollowsTheClientsLimit)
{
    struct Case
    {
        std::chrono::milliseconds limit;
        size_t polls;
        const char* error;
    };
    for (const Case& c :
         {Case{std::chrono::milliseconds(2000), 5,
               "Timeout waiting for assistant response after 2 s; raise the limit with --ai-timeout"},
          // A limit between two polls is reached at the next one.
          Case{std::chrono::milliseconds(1250), 4,
               "Timeout waiting for assistant response after 1.25 s; raise the limit with --ai-timeout"}})
    {
        ScriptedServer server;
        server.add(200, R"({"status": "processing"})");
        server.api.setAssistantTimeout(c.limit);
        ChatReply reply;
        std::string error;
        EXPECT_FALSE(server.client().waitForChatResponse(6, reply, {}, &error));
        EXPECT_EQ(error, c.error);
        // The limit is printed on a mismatch to show which of the two cases failed.
        EXPECT_EQ(server.requests.size(), c.polls) << c.limit.count();
    }
}

} // namespace
