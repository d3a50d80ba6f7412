// The assistant from the shell: messages, and the AI-mode commands "clear" and "incident".
#include "shell/shell.h"
#include "terminal/output.h"

bool Shell::sendAiMessage(const std::string&)
{
    printError("the AI assistant is not available yet");
    return false;
}

bool Shell::commandClear(const std::string&)
{
    // Before the first message there is no chat on the server to clear.
    if (m_chatId != 0)
    {
        printError("clearing the chat history is not available yet");
        return false;
    }
    printSuccess("Chat history cleared");
    return true;
}

bool Shell::commandIncident(const std::string&)
{
    printError("the incident context is not available yet");
    return false;
}
