// SPDX-License-Identifier: Apache-2.0
// The interactive session: banner, prompts, multi-line input, Ctrl+C and Ctrl+D.
#include "shell/interactive_loop.h"

#include "terminal/terminal_io.h"
#include "util/user_files.h"
#include "shell/input_assembly.h"
#include "shell/shell.h"
#include "terminal/interrupt.h"
#include "terminal/line_editor.h"
#include "terminal/line_input.h"
#include "terminal/output.h"
#include "terminal/progress_indicator.h"
#include "transport/web_api.h"
#include "util/text.h"

std::string decoratePrompt(const std::string& text)
{
    std::string prompt;
    appendColored(prompt, "36;1", text + ">");
    prompt += ' ';
    return prompt;
}

namespace {

void writeBanner(ShellMode mode, const std::string& baseUrl)
{
    const bool ai = mode == ShellMode::Ai;
    std::string banner = "\n";
    appendColored(banner, "34;1", ai ? "Orvane AI Assistant" : "Orvane Shell");
    banner += '\n';
    appendColored(banner, "90", "Connected to ");
    appendColored(banner, "90", baseUrl);
    banner += '\n';
    appendColored(banner, "90",
                  ai ? "Type your questions or commands. Use /help for list of available commands."
                     : "Use help for list of available commands.");
    banner += '\n';
    // Somewhere to start for whoever meets the shell for the first time.
    if (!ai)
    {
        appendColored(banner, "90",
                      "Try ls to list objects, cd <name> to go to one (Tab completes names), help for more.");
        banner += '\n';
    }
    banner += '\n';
    writeToTerminal(banner);
}

} // namespace

void Shell::runInteractive()
{
    installInterruptHandler();
    if (!m_quiet)
        writeBanner(m_mode, sanitizeForTerminal(m_api.baseUrl(), false));

    // Messages to the assistant are recalled apart from commands: each prompt recalls what was
    // typed at prompts of its kind.
    HistoryFiles files = historyFiles();
    InputHistory shellHistory(std::move(files.shell));
    InputHistory assistantHistory(std::move(files.assistant));
    // Scans only what each line adds, so a large paste is not rescanned line by line.
    InputAssembler input;
    bool unrecorded = false; // typed with a leading space: kept out of the history
    // Inside an input of several lines a Tab is indentation.
    setCompletionSource(
        [this, &input](const std::string& line) { return input.empty() ? completeInput(line) : std::nullopt; });
    // A request to end the program outlives the reset below and ends the loop.
    while (!exitRequested() && !terminationRequested())
    {
        resetInterrupts();
        std::string prompt = decoratePrompt(input.empty() ? promptText() : "...");
        InputHistory& history = m_mode == ShellMode::Ai ? assistantHistory : shellHistory;
        history.activate();
        std::string line;
        if (!readLine(prompt.c_str(), line))
        {
            endPromptLine();
            // Ctrl+C, or the end of an unfinished input, drops what was typed; an end of
            // input at an empty prompt leaves the mode.
            if (interruptRequested() || !input.empty())
                input.take();
            else
                leaveMode();
            continue;
        }
        const bool starting = input.empty();
        if (!input.add(line))
            continue;
        if (starting)
            unrecorded = line.front() == ' ';
        if (!input.complete(m_mode))
            continue;
        std::string text = input.take();
        if (!unrecorded)
            history.record(text);
        const ShellMode before = m_mode;
        execute(text);
        // Whoever enters a mode learns at once how to get out of it.
        if (m_mode != before && m_mode != m_homeMode && !m_quiet)
            printInfo("/exit or Ctrl+D returns to %s mode", m_homeMode == ShellMode::Ai ? "AI" : "shell");
    }

    setCompletionSource(nullptr);
    g_progressIndicator.stop();
    if (!m_quiet)
        printInfo("Goodbye!");
}
