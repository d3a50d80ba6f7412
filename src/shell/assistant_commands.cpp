// SPDX-License-Identifier: Apache-2.0
// The assistant from the shell: messages with their context and questions, and the AI-mode
// commands "clear" and "incident".
#include <cerrno>
#include <cstdlib>

#include "shell/shell.h"
#include "terminal/output.h"
#include "terminal/progress_indicator.h"
#include "terminal/questions.h"
#include "terminal/terminal_io.h"
#include "transport/web_api.h"
#include "util/text.h"

namespace {

uint32_t currentObjectId(const ObjectPath& location)
{
    return location.empty() ? 0 : location.back().id;
}

// Chat errors may carry the server's own text.
void printChatError(const std::string& error)
{
    g_progressIndicator.stop();
    printError("%s", sanitizeForTerminal(error).c_str());
}

} // namespace

JsonRef Shell::chatContext() const
{
    const uint32_t objectId = currentObjectId(m_location);
    if (m_incidentId == 0 && objectId == 0)
        return JsonRef();
    JsonRef context(json_object());
    if (m_incidentId != 0)
        json_object_set_new(context.get(), "incidentId", json_integer(m_incidentId));
    else
        json_object_set_new(context.get(), "objectId", json_integer(objectId));
    return context;
}

// Asks the question when a user can answer it (otherwise it is declined), sends the answer and
// waits for what the assistant does next.
bool Shell::answerAssistantQuestion(const PendingQuestion& question, ChatReply& reply, std::string* error)
{
    g_progressIndicator.stop();
    bool positive = false;
    int32_t selectedOption = -1;
    if (isStdinTerminal())
    {
        // A declined question is answered with the negative values.
        askQuestion(question, positive, selectedOption);
    }
    else
    {
        printWarning("assistant asked a question that requires interactive session, declining");
        printInfo("%s", sanitizeForMessage(question.text).c_str());
    }
    if (!m_chat.answerQuestion(m_chatId, question.id, positive, selectedOption, error))
        return false;
    return m_chat.waitForChatResponse(m_chatId, reply, m_progressCallback, error);
}

bool Shell::sendAiMessage(const std::string& message)
{
    std::string error;
    if (m_chatId == 0)
    {
        // An incident context hides the current object.
        const uint32_t objectId = m_incidentId != 0 ? 0 : currentObjectId(m_location);
        uint32_t chatId = 0;
        if (!m_chat.createChat(m_incidentId, objectId, &chatId, &error))
        {
            printChatError(error);
            return false;
        }
        m_chatId = chatId;
    }

    ChatReply reply;
    bool ok = m_chat.sendChatMessage(m_chatId, message, chatContext().get(), reply, m_progressCallback, &error);
    // The assistant may ask any number of questions before it answers. Without a terminal
    // the first is declined and the answer awaited; one more would only be declined again,
    // and a server that always asks would keep this loop going for ever.
    bool declined = false;
    while (ok && reply.question.id != 0)
    {
        if (declined)
        {
            error = "assistant asked another question after the declined one; questions require interactive session";
            ok = false;
            break;
        }
        declined = !isStdinTerminal();
        const PendingQuestion question = std::move(reply.question);
        ok = answerAssistantQuestion(question, reply, &error);
    }
    g_progressIndicator.stop();
    if (!ok)
    {
        printChatError(error);
        return false;
    }
    if (!reply.response.empty())
        printMarkdown(reply.response);
    return true;
}

bool Shell::commandClear(const std::string&)
{
    // Before the first message there is no chat on the server to clear.
    std::string error;
    if (m_chatId != 0 && !m_chat.clearChat(m_chatId, &error))
    {
        printChatError(error);
        return false;
    }
    printSuccess("Chat history cleared");
    return true;
}

bool Shell::commandIncident(const std::string& argument)
{
    if (argument.empty())
    {
        if (m_incidentId == 0)
        {
            printError("usage: /incident <id>");
            return false;
        }
        m_incidentId = 0;
        printInfo("Incident context cleared");
        return true;
    }
    // Decimal, 0x hexadecimal or leading-zero octal; larger numbers stop at the largest identifier.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(argument.c_str(), &end, 0);
    if (errno == ERANGE || value > UINT32_MAX)
        value = UINT32_MAX;
    if (*end != '\0' || value == 0)
    {
        printError("invalid incident ID \"%s\"", argument.c_str());
        return false;
    }
    m_incidentId = static_cast<uint32_t>(value);
    printSuccess("Conversation context set to incident [%u]", m_incidentId);
    return true;
}
