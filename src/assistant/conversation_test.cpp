// SPDX-License-Identifier: Apache-2.0
// A conversation against a scripted server: the chat created once about its subject, the
// context of each message, the questions on the way, and the chat deleted at the end.
#include "assistant/conversation.h"

#include <gtest/gtest.h>

#include "transport/scripted_web_api.h"

namespace {

// Runs a Conversation against scripted chat endpoints and checks the requests it sent, in order,
// along with the results it returned. Talk joins the server, the conversation and an asker that
// gives one fixed answer and notes each question's id. A test scripts the endpoints first, then
// asks, then compares. The last test builds its conversations in inner scopes instead, because it
// checks what their destructors send.
constexpr const char* kCreated = R"({"chatId": 3})";

// The server is declared before the conversation and so is destroyed after it: the conversation's
// destructor calls end(), which may still send a DELETE through the server.
struct Talk
{
    ScriptedWebApi api;
    // The interrupt check never fires and the sleep returns at once, so waits made through it take
    // no time.
    Conversation conversation{api, [] { return false; }, [](std::chrono::milliseconds) {}};
    std::vector<int64_t> asked;
    // Given to every question alike, so a test sets it before it asks.
    QuestionAnswer given;

    bool ask(const std::string& message, ChatSubject subject, std::string* answer, std::string* error)
    {
        return conversation.ask(
            message, subject,
            [this](const PendingQuestion& question) {
                asked.push_back(question.id);
                return given;
            },
            {}, answer, error);
    }

    // One line for each request: method, path and body, separated by spaces. Called while the
    // conversation is alive, so the DELETE from its destructor is not among them.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> lines;
        for (const ScriptedWebApi::Sent& sent : api.sent)
            lines.push_back(sent.method + " " + sent.path + " " + sent.body);
        return lines;
    }
};

TEST(ConversationTest, ChatIsCreatedOnceAndEachMessageCarriesItsSubject)
{
    struct Case
    {
        const char* name;
        ChatSubject first;
        ChatSubject second;
        std::vector<std::string> requests;
    };
    // The subject belongs to the message, not to the chat. In "object" the second message has no
    // context although the chat was created about object 9; in "incident hides the object" the
    // second message moves on to object 7 within the same chat. Without any subject the creation
    // sends an empty object and the message has no "context" key at all.
    const Case cases[] = {
        {"object",
         {0, 9},
         {0, 0},
         {R"(POST /v1/ai/chat {"objectId": 9})",
          R"(POST /v1/ai/chat/3/message {"message": "a", "context": {"objectId": 9}})",
          R"(POST /v1/ai/chat/3/message {"message": "b"})"}},
        {"incident hides the object",
         {5, 9},
         {0, 7},
         {R"(POST /v1/ai/chat {"incidentId": 5})",
          R"(POST /v1/ai/chat/3/message {"message": "a", "context": {"incidentId": 5}})",
          R"(POST /v1/ai/chat/3/message {"message": "b", "context": {"objectId": 7}})"}},
        {"nothing",
         {0, 0},
         {0, 0},
         {"POST /v1/ai/chat {}", R"(POST /v1/ai/chat/3/message {"message": "a"})",
          R"(POST /v1/ai/chat/3/message {"message": "b"})"}},
    };
    for (const Case& c : cases)
    {
        Talk talk;
        talk.api.on("POST", "/v1/ai/chat", 200, kCreated);
        talk.api.on("POST", "/v1/ai/chat/3/message", 200, R"({"response": "fine"})");
        std::string answer;
        std::string error;
        ASSERT_TRUE(talk.ask("a", c.first, &answer, &error)) << c.name << ": " << error;
        EXPECT_EQ(answer, "fine") << c.name;
        EXPECT_EQ(talk.conversation.chatId(), 3u) << c.name;
        ASSERT_TRUE(talk.ask("b", c.second, &answer, &error)) << c.name << ": " << error;
        // Comparing the whole list also proves that the second message created no further chat.
        EXPECT_EQ(talk.requests(), c.requests) << c.name;
    }
}

TEST(ConversationTest, ChatThatCannotBeCreatedIsTriedAgainWithTheNextMessage)
{
    Talk talk;
    // Only the first creation fails; the next one gets the reply scripted below.
    talk.api.on("POST", "/v1/ai/chat", 500, R"({"reason": "down"})", 1);
    talk.api.on("POST", "/v1/ai/chat", 200, kCreated);
    talk.api.on("POST", "/v1/ai/chat/3/message", 200, R"({"response": "up"})");
    std::string answer;
    std::string error;
    EXPECT_FALSE(talk.ask("a", {}, &answer, &error));
    EXPECT_EQ(error, "down");
    // The id is stored only after a successful creation. Still 0, it makes the next ask() create
    // the chat before it sends its message.
    EXPECT_EQ(talk.conversation.chatId(), 0u);
    EXPECT_TRUE(talk.ask("a", {}, &answer, &error)) << error;
    EXPECT_EQ(answer, "up");
}

TEST(ConversationTest, QuestionsAreAnsweredUntilTheAssistantAnswers)
{
    Talk talk;
    talk.api.on("POST", "/v1/ai/chat", 200, kCreated);
    talk.api.on("POST", "/v1/ai/chat/3/message", 200, R"({"pendingQuestion": {"id": 4, "text": "Sure?"}})");
    talk.api.on("POST", "/v1/ai/chat/3/answer", 200, "");
    // A question ends the wait even though the status is still "processing"; the second poll then
    // brings the final response.
    talk.api.on("GET", "/v1/ai/chat/3/status", 200,
                R"({"status": "processing", "pendingQuestion": {"id": 5, "text": "Really?"}})", 1);
    talk.api.on("GET", "/v1/ai/chat/3/status", 200, R"({"status": "completed", "response": "done"})");
    talk.given = {true, 1, false};
    std::string answer;
    std::string error;
    ASSERT_TRUE(talk.ask("a", {}, &answer, &error)) << error;
    EXPECT_EQ(answer, "done");
    EXPECT_EQ(talk.asked, (std::vector<int64_t>{4, 5}));
    const std::vector<std::string> requests = talk.requests();
    // Creation, message, answer to 4, status, answer to 5, status: the two answers are therefore
    // at indexes 2 and 4.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[2], R"(POST /v1/ai/chat/3/answer {"questionId": 4, "positive": true, "selectedOption": 1})");
    EXPECT_EQ(requests[4], R"(POST /v1/ai/chat/3/answer {"questionId": 5, "positive": true, "selectedOption": 1})");
}

// Without anyone to answer, a question is declined once; a server that keeps asking is not
// answered for ever.
TEST(ConversationTest, QuestionAfterADeclinedOneEndsTheMessage)
{
    Talk talk;
    talk.api.on("POST", "/v1/ai/chat", 200, kCreated);
    talk.api.on("POST", "/v1/ai/chat/3/message", 200, R"({"pendingQuestion": {"id": 4, "text": "Sure?"}})");
    talk.api.on("POST", "/v1/ai/chat/3/answer", 200, "");
    // Scripted without a limit, so each status poll would bring question 5 again; only the check
    // for an earlier declined question ends the loop in ask().
    talk.api.on("GET", "/v1/ai/chat/3/status", 200,
                R"({"status": "processing", "pendingQuestion": {"id": 5, "text": "Really?"}})");
    talk.given = {false, -1, true};
    std::string answer;
    std::string error;
    EXPECT_FALSE(talk.ask("a", {}, &answer, &error));
    EXPECT_EQ(error, "assistant asked another question after the declined one; questions require interactive session");
    // Question 5 arrived, but ask() returned before handing it to the asker.
    EXPECT_EQ(talk.asked, (std::vector<int64_t>{4}));
    // Declining still sends an answer. The conversation passes on the asker's values unchanged, so
    // the asker itself has to supply false and -1.
    EXPECT_EQ(talk.requests()[2],
              R"(POST /v1/ai/chat/3/answer {"questionId": 4, "positive": false, "selectedOption": -1})");
}

TEST(ConversationTest, TheEndDeletesTheChatOnceWithoutRenewingTheSession)
{
    ScriptedWebApi api;
    api.on("POST", "/v1/ai/chat", 200, kCreated);
    api.on("POST", "/v1/ai/chat/3/message", 200, R"({"response": "fine"})");
    api.on("POST", "/v1/ai/chat/3/clear", 200, "");
    // A 401 is the reply that would call for a new sign-in, so it shows whether the deletion
    // really goes without one.
    api.on("DELETE", "/v1/ai/chat/3", 401, "{}");
    // The program is ending: nobody may be asked to sign in again.
    int renewals = 0;
    // Counts its calls and always returns true, as the count is at least 1 by then.
    api.setRenewalHook([&renewals](std::string*) { return ++renewals > 0; });
    {
        Conversation unused(api);
        std::string error;
        EXPECT_TRUE(unused.clear(&error)); // no chat yet: nothing to clear
    }
    // Neither clear() nor the destructor sends anything while the chat id is 0.
    EXPECT_TRUE(api.sent.empty());
    {
        Conversation conversation(
            api, [] { return false; }, [](std::chrono::milliseconds) {});
        std::string answer;
        std::string error;
        ASSERT_TRUE(conversation.ask(
            "a", {}, [](const PendingQuestion&) { return QuestionAnswer(); }, {}, &answer, &error));
        EXPECT_TRUE(conversation.clear(&error)) << error;
        // The id is reset even though the server refused the deletion, which is why the destructor
        // finds nothing left to do.
        conversation.end();
        EXPECT_EQ(conversation.chatId(), 0u);
    }
    ASSERT_EQ(api.sent.size(), 4u); // the destructor deletes no more
    EXPECT_EQ(api.sent[2].path, "/v1/ai/chat/3/clear");
    EXPECT_EQ(api.sent[3].method, "DELETE");
    EXPECT_EQ(renewals, 0);
}

} // namespace
