// SPDX-License-Identifier: Apache-2.0
// One conversation with the assistant: the chat created with the first message, the context
// of each message, the questions asked on the way, and the chat deleted at the end.
#include "assistant/conversation.h"

#include "util/json_ref.h"

namespace {

// The context of a message: the incident, else the object; none without either.
JsonRef contextOf(ChatSubject subject)
{
    if (subject.incidentId == 0 && subject.objectId == 0)
        return JsonRef();
    JsonRef context(json_object());
    if (subject.incidentId != 0)
        json_object_set_new(context.get(), "incidentId", json_integer(subject.incidentId));
    else
        json_object_set_new(context.get(), "objectId", json_integer(subject.objectId));
    return context;
}

} // namespace

Conversation::Conversation(WebApi& api, ChatClient::InterruptCheck interrupted, ChatClient::Sleep sleep)
    : m_chat(api, std::move(interrupted), std::move(sleep))
{
}

Conversation::~Conversation()
{
    end();
}

bool Conversation::ask(const std::string& message, ChatSubject subject, const QuestionAsker& ask,
                       const ProgressCallback& progress, std::string* answer, std::string* error)
{
    if (m_chatId == 0)
    {
        // An incident hides the current object.
        const uint32_t objectId = subject.incidentId != 0 ? 0 : subject.objectId;
        uint32_t chatId = 0;
        if (!m_chat.createChat(subject.incidentId, objectId, &chatId, error))
            return false;
        m_chatId = chatId;
    }

    ChatReply reply;
    if (!m_chat.sendChatMessage(m_chatId, message, contextOf(subject).get(), reply, progress, error))
        return false;
    // The assistant may ask any number of questions before it answers. A declined one is
    // answered with the negative values and the answer awaited; one more would only be
    // declined again, and a server that always asks would keep this loop going for ever.
    bool declined = false;
    while (reply.question.id != 0)
    {
        if (declined)
        {
            *error = "assistant asked another question after the declined one; questions require interactive session";
            return false;
        }
        const PendingQuestion question = std::move(reply.question);
        const QuestionAnswer given = ask(question);
        declined = given.declined;
        if (!m_chat.answerQuestion(m_chatId, question.id, given.positive, given.selectedOption, error) ||
            !m_chat.waitForChatResponse(m_chatId, reply, progress, error))
            return false;
    }
    *answer = std::move(reply.response);
    return true;
}

bool Conversation::clear(std::string* error)
{
    return m_chatId == 0 || m_chat.clearChat(m_chatId, error);
}

void Conversation::end()
{
    if (m_chatId == 0)
        return;
    std::string ignored;
    m_chat.deleteChat(m_chatId, &ignored, RequestOptions{.renewSession = false});
    m_chatId = 0;
}
