// SPDX-License-Identifier: Apache-2.0
// Line editing at the terminal with GNU readline: editing keys, Ctrl+C, and input history.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class EditResult
{
    Line,
    EndOfInput,  // Ctrl+D on an empty line, or the terminal went away
    Interrupted, // Ctrl+C; "^C" and a line end have been written
};

// What Tab offers for the text before the cursor.
struct Completion
{
    // Where the completed word begins in the line; the text from there to the cursor is replaced.
    size_t start = 0;
    // Each a whole word for that place. None: nothing fits (the terminal bell).
    std::vector<std::string> candidates;
    // Added after the only candidate: a blank after a finished word, nothing after a path
    // segment that may go on.
    bool appendSpace = true;
    // Shown on a line of its own under the line being edited, when not empty: why nothing is
    // offered (the server did not answer in time).
    std::string note;
};

// Asked on Tab with the line up to the cursor. Nothing means the Tab is text there (code,
// messages, a multi-line input) and is inserted as a tab. It runs with Ctrl+C enabled, so an
// operation that polls interruptRequested() can be given up; the line is then abandoned as
// after any Ctrl+C.
using CompletionSource = std::function<std::optional<Completion>(const std::string& lineBeforeCursor)>;

// The source for the following reads; an empty one makes Tab insert a tab everywhere.
// One candidate is inserted; several give their longest common beginning, and a second Tab
// lists them the way readline does.
void setCompletionSource(CompletionSource source);

// Reads one line from the terminal with line editing and history recall. Ctrl+C ends the
// read. When it is not counted (outside the interactive loop, see interrupt.h), it then ends
// the program in the default way, after the terminal has been restored. SIGTERM, SIGHUP and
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
// crash or a kill loses nothing already entered. Several histories may exist (the shell's and
// the assistant's); the arrow keys recall from the one activated last.
class InputHistory
{
public:
    // Starts with the inputs kept in `path`, and is the active history; without a path the
    // history lasts for this run only.
    explicit InputHistory(std::optional<std::string> path);
    ~InputHistory();
    InputHistory(const InputHistory&) = delete;
    InputHistory& operator=(const InputHistory&) = delete;

    // Makes the arrow keys recall from this history.
    void activate();

    // Records one complete input (and activates this history); an input of several lines stays
    // one entry, and an input equal to the one before it is not recorded again.
    void record(const std::string& input);

    static constexpr int kLimit = 1000;

private:
    std::optional<std::string> m_path;
    // What readline holds while this history is active, oldest first.
    std::vector<std::string> m_entries;
};
