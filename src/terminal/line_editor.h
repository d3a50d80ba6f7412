// Line editing at the terminal with GNU readline: editing keys, Ctrl+C, and input history.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class EditResult
{
    Line,
    EndOfInput,  // Ctrl+D on an empty line, or the terminal went away
    Interrupted, // Ctrl+C; "^C" and a line end have been written
};

// Reads one line from the terminal with line editing and history recall. Ctrl+C ends the
// read. When nobody handles SIGINT, it then ends the program in the default way, after the
// terminal has been restored; a handler that is installed still runs. SIGTERM, SIGHUP and
// SIGQUIT (when left to their default action) also restore the terminal, then end the program.
EditResult editLine(const std::string& prompt, std::string& out);

// Writes text where the editor writes its prompt (standard error when standard output is
// redirected, so that the redirected output holds only results).
void writeEditorText(std::string_view text);

// Brackets the escape sequences of a prompt with readline's invisible-text markers, so that
// the cursor column stays right.
std::string markInvisibleSequences(std::string_view prompt);

// The inputs of the interactive loop: recalled with the arrow keys, and kept in a file
// (mode 0600, the last 1000 inputs) that each input is appended to at once, so that a
// crash or a kill loses nothing already entered.
class InputHistory
{
public:
    // Starts with the inputs kept in `path`; without a path the history lasts for this run only.
    explicit InputHistory(std::optional<std::string> path);
    InputHistory(const InputHistory&) = delete;
    InputHistory& operator=(const InputHistory&) = delete;

    // Records one complete input; an input of several lines stays one entry.
    void record(const std::string& input);

    static constexpr int kLimit = 1000;

private:
    std::optional<std::string> m_path;
};
