// SPDX-License-Identifier: Apache-2.0
// The editing behind the program's own line editor (the one of the Windows console): keys in,
// the line, the cursor and what to draw out, apart from any console so that it is tested
// on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/line_editor.h"

enum class EditKey
{
    Ignored,
    Text, // the text of the key press
    Enter,
    Backspace,
    Delete,
    Left,
    Right,
    WordLeft,
    WordRight,
    Home,
    End,
    Previous, // the history entry before
    Next,
    Tab,
    KillToEnd,
    KillToStart,
    KillWordBefore,
    DeleteOrEnd, // Ctrl+D: the character under the cursor, or the end of input on an empty line
    EndOfInput,  // Ctrl+Z, as at the Windows prompt
    Interrupt,   // Ctrl+C
    ClearLine,   // Escape, as at the Windows prompt
};

struct EditKeyPress
{
    EditKey key = EditKey::Ignored;
    std::string text; // UTF-8, for EditKey::Text
};

// The state of the control keys in a console key event (its dwControlKeyState).
namespace ConsoleKeyState {
constexpr uint32_t kRightAlt = 0x01;
constexpr uint32_t kLeftAlt = 0x02;
constexpr uint32_t kRightCtrl = 0x04;
constexpr uint32_t kLeftCtrl = 0x08;
} // namespace ConsoleKeyState

// Decodes a key-down event of the Windows console: its virtual-key code, the character it
// types (0 for none; a surrogate pair already joined) and the state of the control keys.
EditKeyPress decodeConsoleKey(uint16_t virtualKey, char32_t character, uint32_t controlKeys);

enum class EditOutcome
{
    Continue,       // draw the line again and read on
    Accepted,       // Enter: line() is the input
    EndOfInput,     // Ctrl+D on an empty line, Ctrl+Z
    Interrupted,    // Ctrl+C
    Bell,           // nothing to do for the key (no completion, the end of the history)
    ShowCandidates, // a second Tab: list candidates(), then draw the line again
};

// One line being edited, with the history to recall (oldest first; it outlives the edit).
class LineEdit
{
public:
    explicit LineEdit(const std::vector<std::string>& history) : m_history(history), m_entry(history.size()) {}

    // Acts on one key. Tab asks `complete` with the text before the cursor; an empty source,
    // or one that answers nothing, makes it a tab character.
    EditOutcome apply(const EditKeyPress& press, const CompletionSource& complete);

    const std::string& line() const { return m_line; }
    // A byte offset into line(), always at the start of a character.
    size_t cursor() const { return m_cursor; }
    // The candidates of the last Tab, for EditOutcome::ShowCandidates.
    const std::vector<std::string>& candidates() const { return m_candidates; }
    // What the last Tab's source had to say about offering nothing (see Completion::note).
    const std::string& note() const { return m_note; }

private:
    EditOutcome complete(const CompletionSource& source, bool repeated);
    void replace(size_t from, size_t to, std::string_view text);
    void recall(size_t entry);

    const std::vector<std::string>& m_history;
    std::string m_line;
    size_t m_cursor = 0;
    size_t m_entry;          // the history entry shown; m_history.size() for the typed line
    std::string m_typedLine; // the typed line while an entry is shown
    std::vector<std::string> m_candidates;
    std::string m_note;
    bool m_lastWasTab = false;
};

// The longest beginning shared by all words (at least one), byte for byte, never ending inside
// a UTF-8 character: what Tab inserts for several candidates.
size_t commonBeginning(const std::vector<std::string>& words);

// What to write to show the prompt (escape sequences in it take no columns) and the line on
// one row of `width` columns, with the cursor in place: from the start of the row, the line
// cleared to its end. A line too long for the row scrolls sideways to keep the cursor in view.
// Control characters show as ^X.
std::string renderEditLine(std::string_view prompt, std::string_view line, size_t cursor, int width);

// The candidates of a completion as readline lists them: in columns, down then across, each
// made harmless for the terminal, every row ending in a line feed.
std::string formatCandidates(const std::vector<std::string>& candidates, int width);

// The questions about a long list of candidates, as readline asks them. The keys that answer
// are characters ('\r' for Enter, 0x7f for Backspace); kNoAnswer stands for the end of input
// and for Ctrl+C, and answers "no".
constexpr int kNoAnswer = -1;
// The editor asks before listing this many candidates or more (readline's default).
constexpr int kAskBeforeListing = 100;

struct ListingIo
{
    std::function<int()> readKey;
    std::function<void(std::string_view)> write;
    std::function<void()> bell;
};

// Asks "Display all N possibilities? (y or n)" (from where the cursor is) when `count` is at
// least `threshold` (0 or less: never) and reads keys until one answers. True to list them.
bool askToList(int count, int threshold, const ListingIo& io);

// Writes a listing a screenful of `screenRows` rows at a time: under each, "--More--" waits
// for a space or "y" (the next screenful), Enter (one more line), or "q", "n", Backspace or no
// answer (the end). The question is cleared from its line. Fewer than three rows: no pages.
void writePagedListing(std::string_view listing, int screenRows, const ListingIo& io);

// The history file, in the form that readline writes with timestamps: "#<seconds>" before each
// input, then its lines. The newest `limit` inputs, oldest first. A file without timestamps
// holds one input a line.
std::vector<std::string> parseHistoryText(std::string_view text, size_t limit);

// One input as the history file keeps it.
std::string historyRecord(std::string_view input, int64_t seconds);
