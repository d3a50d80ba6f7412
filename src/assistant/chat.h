// SPDX-License-Identifier: Apache-2.0
// The server's AI assistant: a chat's web API operations, the records of its replies, and the
// polling wait for an answer the server works out in the background.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <jansson.h>

#include "terminal/questions.h"
#include "transport/web_api.h"

// A question of the assistant to the user, sent back with its identifier.
struct PendingQuestion : Question
{
    int64_t id = 0; // 0: no question

    void clear() { *this = PendingQuestion(); }
};

// The state of the chat's current request, by the status reply's "status".
enum class ChatRequestState
{
    Idle,
    Processing,
    Completed,
    Error,
    Unknown, // any other text, not a text, or missing
};

struct ChatStatus
{
    ChatRequestState state = ChatRequestState::Unknown;
    std::string response;
    std::string errorMessage;
    std::string currentFunction; // empty while the assistant runs no function
    PendingQuestion pendingQuestion;
};

// The outcome of one message: the answer (Markdown), or a question to answer first.
struct ChatReply
{
    std::string response;
    PendingQuestion question;
    // The sleeps between status polls so far for this message, the waits after its questions
    // included: the answer limit covers the whole exchange.
    std::chrono::milliseconds waited{0};
};

// Told, while the assistant works, the function it is running (null: none, it is thinking).
using ProgressCallback = std::function<void(const char* functionName)>;

// Reads a question from a reply member (null or anything else allowed). The record is cleared
// first; false when there is no question: not an object, or an "id" that reads as 0.
bool parsePendingQuestion(const json_t* value, PendingQuestion& question);

// The chat operations. Every request goes through the re-login rule of the client; a failure
// is a false result with the reason in `*error` (nothing is printed).
class ChatClient
{
public:
    using InterruptCheck = std::function<bool()>;
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    static constexpr std::chrono::milliseconds kPollInterval{500};
    // The limit for an answer is the client's (WebApi::assistantTimeout, 120 s unless set),
    // for one message with every question asked on the way (ChatReply::waited). Only the
    // sleeps between polls count, so a chat that stays busy for 120 s is polled 241 times.

    // Requests through `api` (with re-login); by default Ctrl+C from the interrupt module and
    // real sleeps that it ends.
    explicit ChatClient(WebApi& api, InterruptCheck interrupted = {}, Sleep sleep = {});

    // Creates a chat about the incident or the object (each left out when 0).
    bool createChat(uint32_t incidentId, uint32_t objectId, uint32_t* chatId, std::string* error);
    // Empties the chat's history; the chat stays.
    bool clearChat(uint32_t chatId, std::string* error);
    bool deleteChat(uint32_t chatId, std::string* error, const RequestOptions& options = {});
    // Sends one message with an optional context object (the caller keeps its reference). An
    // answer the server works out in the background is waited for. The reply's wait count
    // starts afresh.
    bool sendChatMessage(uint32_t chatId, const std::string& message, const json_t* context, ChatReply& reply,
                         const ProgressCallback& progress, std::string* error);
    // One status request; true whenever the request succeeded, whatever the status says.
    bool getChatStatus(uint32_t chatId, ChatStatus& status, std::string* error);
    // `selectedOption`: the 0-based choice, or -1 for a confirmation or a declined question.
    bool answerQuestion(uint32_t chatId, int64_t questionId, bool positive, int32_t selectedOption, std::string* error);
    // Polls the status every 500 ms until an answer or a question arrives, feeding `progress`
    // meanwhile. Fails on Ctrl+C ("Request cancelled", checked before every poll), on a
    // status other than processing or completed, and once the reply's wait count (which goes
    // on from earlier waits for the same message) reaches the client's assistant time-out.
    bool waitForChatResponse(uint32_t chatId, ChatReply& reply, const ProgressCallback& progress, std::string* error);

private:
    WebApi& m_api;
    InterruptCheck m_interrupted;
    Sleep m_sleep;
};
