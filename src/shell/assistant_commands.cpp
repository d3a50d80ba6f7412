// SPDX-License-Identifier: Apache-2.0
// The assistant from the shell: messages with their context and questions, and the AI-mode
// commands "clear" and "incident".
#include <cerrno>
#include <cstdlib>

#include "shell/shell.h"
#include "shell/shell_reports.h"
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

QuestionAnswer Shell::askAssistantQuestion(const PendingQuestion& question)
{
    g_progressIndicator.stop();
    QuestionAnswer answer;
    // A question whose block could not be shown cannot be answered either.
    if (isStdinTerminal() && !isStandardOutputMuted())
    {
        // A declined question is answered with the negative values.
        askQuestion(question, answer.positive, answer.selectedOption);
        return answer;
    }
    printWarning("assistant asked a question that requires interactive session, declining");
    printInfo("%s", sanitizeForMessage(question.text).c_str());
    answer.declined = true;
    return answer;
}

bool Shell::sendAiMessage(const std::string& message)
{
    std::string answer;
    std::string error;
    const bool ok = m_conversation.ask(message, {m_incidentId, currentObjectId(m_location)}, askAssistantQuestion,
                                       m_progressCallback, &answer, &error);
    g_progressIndicator.stop();
    if (!ok)
    {
        printChatError(error);
        return false;
    }
    if (!answer.empty())
    {
        // Markdown rendered for people; the data formats keep the answer's text as it came.
        writeReport([&answer] { return answerReport(answer); },
                    [&answer] {
                        printMarkdown(answer);
                        return std::string();
                    });
    }
    return true;
}

bool Shell::commandClear(const std::string&)
{
    std::string error;
    if (!m_conversation.clear(&error))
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
