// SPDX-License-Identifier: Apache-2.0
// The shell's lifetime, the routing of complete inputs to their targets, and the modes.
#include "shell/shell.h"

#include "console/console_session.h"
#include "objects/object_path.h"
#include "shell/input_routing.h"
#include "terminal/interrupt.h"
#include "transport/web_api.h"
#include "util/text.h"

namespace {

// Sets up and ends a shell, passes each complete input to its target and keeps track of the mode.
// execute() classifies the input under the current mode and returns the target's own result; input
// with nothing to run counts as success. The home mode is fixed at construction, and leaveMode()
// returns to it or, when already there, requests the exit.
std::string serverNameFromUrl(const std::string& url)
{
    size_t scheme = url.find("://");
    return scheme == std::string::npos ? url : url.substr(scheme + 3);
}

} // namespace

const char* modeName(ShellMode mode)
{
    static const char* const names[] = {"shell", "ai", "console", "orvsl"};
    auto index = static_cast<uint32_t>(mode);
    // Index 0 and values outside the table both give "shell"; a negative value becomes a large
    // unsigned one and fails the range test.
    return index >= 1 && index <= 3 ? names[index] : names[0];
}

// Members are initialized in the order of their declaration: m_homeMode copies m_mode and
// m_objects uses m_objectClient, so each must stay declared after the one it needs.
Shell::Shell(WebApi& api, bool aiFrontEnd, bool interactive)
    : m_api(api),
      // Shown in every prompt, where an escape sequence would reach the terminal.
      m_serverName(sanitizeForTerminal(serverNameFromUrl(api.baseUrl()))),
      m_interactive(interactive),
      m_mode(aiFrontEnd ? ShellMode::Ai : ShellMode::Shell),
      m_homeMode(m_mode),
      m_objectClient(api, interruptRequested),
      m_objects(m_objectClient, ChildrenCache::monotonicClock, interruptRequested),
      m_conversation(api),
      m_console(api)
{
}

Shell::~Shell()
{
    m_console.close();
    m_conversation.end();
}

bool Shell::execute(std::string input)
{
    ClassifiedInput classified = classifyInput(m_mode, std::move(input));
    switch (classified.kind)
    {
    case InputKind::None:
        return true;
    case InputKind::Command:
        return executeCommand(classified.text);
    case InputKind::AiMessage:
        return sendAiMessage(classified.text);
    case InputKind::ConsoleCommand:
        return executeConsoleCommand(classified.text);
    case InputKind::Script:
        return executeScript(classified.text, {}, nullptr);
    }
    return true;
}

void Shell::leaveMode()
{
    if (m_mode == m_homeMode)
        m_exitRequested = true;
    else
        m_mode = m_homeMode;
}

std::string Shell::promptText() const
{
    std::string text = m_serverName + ":" + locationText(m_location);
    if (m_mode != ShellMode::Shell)
    {
        text += ' ';
        text += modeName(m_mode);
    }
    return text;
}
