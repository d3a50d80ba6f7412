// SPDX-License-Identifier: Apache-2.0
// One conversation with the assistant: the chat created with the first message, the context
// of each message, the questions asked on the way, and the chat deleted at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "assistant/chat.h"

// What became of a question: answered (`positive`, `selectedOption` as
// ChatClient::answerQuestion takes them), or declined because nobody can answer it.
struct QuestionAnswer
{
    bool positive = false;
    int32_t selectedOption = -1;
    bool declined = false;
};

// Puts a question to the user (or declines it).
using QuestionAsker = std::function<QuestionAnswer(const PendingQuestion& question)>;

// Where the conversation is about: an incident (which hides the object), else an object
// (each 0 when there is none).
struct ChatSubject
{
    uint32_t incidentId = 0;
    uint32_t objectId = 0;
};

class Conversation
{
public:
    // Requests through `api`; `interrupted` and `sleep` as ChatClient takes them.
    explicit Conversation(WebApi& api, ChatClient::InterruptCheck interrupted = {}, ChatClient::Sleep sleep = {});
    // Deletes the chat: end().
    ~Conversation();
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // 0 until the first message has created the chat.
    uint32_t chatId() const { return m_chatId; }

    // Sends a message about `subject`, creating the chat about it first when there is none,
    // and puts the assistant's questions to `ask` until it answers. The answer (Markdown,
    // possibly empty) in `*answer`; false with the reason in `*error`.
    bool ask(const std::string& message, ChatSubject subject, const QuestionAsker& ask,
             const ProgressCallback& progress, std::string* answer, std::string* error);

    // Empties the chat's history (nothing to do before the first message).
    bool clear(std::string* error);

    // Deletes the chat on the server, without asking for credentials again: the program is
    // ending. Failures are not worth a word then.
    void end();

private:
    ChatClient m_chat;
    uint32_t m_chatId = 0;
};
