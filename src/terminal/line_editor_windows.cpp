// SPDX-License-Identifier: Apache-2.0
// Line editing at the Windows console: key events read from the console, edited by LineEdit
// (line_edit.h), the line drawn with escape sequences; the input history kept in a file.
#include "terminal/line_editor.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include <windows.h>

#include "terminal/interrupt.h"
#include "terminal/line_edit.h"
#include "terminal/terminal_io.h"
#include "util/files.h"
#include "util/text.h"
#include "util/wide_text.h"

namespace {

CompletionSource completionSource;
// The history the arrow keys recall from (see InputHistory::activate), and the empty one
// without any.
const InputHistory* activeHistory = nullptr;
const std::vector<std::string> noHistory;
// Set by InputHistory for the active history: its entries, oldest first.
const std::vector<std::string>* activeEntries = &noHistory;

HANDLE editorOutput()
{
    return GetStdHandle(isStdoutTerminal() ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// The console's input mode for one read: key events one at a time, no echo, and Ctrl+C as a
// key (while the completion source runs it is the control handler's again).
class ConsoleInputScope
{
public:
    explicit ConsoleInputScope(HANDLE input) : m_input(input)
    {
        m_saved = GetConsoleMode(input, &m_mode) != 0;
        constexpr DWORD kOff = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_QUICK_EDIT_MODE;
        if (m_saved)
            SetConsoleMode(input, (m_mode & ~kOff) | ENABLE_EXTENDED_FLAGS);
    }
    ~ConsoleInputScope()
    {
        if (m_saved)
            SetConsoleMode(m_input, m_mode);
    }
    ConsoleInputScope(const ConsoleInputScope&) = delete;
    ConsoleInputScope& operator=(const ConsoleInputScope&) = delete;

    // Ctrl+C reaches the control handler for the scope's lifetime.
    class Interruptible
    {
    public:
        explicit Interruptible(ConsoleInputScope& scope) : m_scope(scope)
        {
            DWORD mode;
            if (GetConsoleMode(scope.m_input, &mode))
                SetConsoleMode(scope.m_input, mode | ENABLE_PROCESSED_INPUT);
        }
        ~Interruptible()
        {
            DWORD mode;
            if (GetConsoleMode(m_scope.m_input, &mode))
                SetConsoleMode(m_scope.m_input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
        }
        Interruptible(const Interruptible&) = delete;
        Interruptible& operator=(const Interruptible&) = delete;

    private:
        ConsoleInputScope& m_scope;
    };

private:
    HANDLE m_input;
    DWORD m_mode = 0;
    bool m_saved = false;
};

// The next key press; nothing when the console has no more input.
std::optional<EditKeyPress> readKey(HANDLE input)
{
    char16_t highSurrogate = 0;
    while (true)
    {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!ReadConsoleInputW(input, &record, 1, &count) || count == 0)
            return std::nullopt;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
            continue;
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        char32_t character = static_cast<char16_t>(key.uChar.UnicodeChar);
        if (character >= 0xd800 && character <= 0xdbff)
        {
            highSurrogate = static_cast<char16_t>(character);
            continue;
        }
        if (character >= 0xdc00 && character <= 0xdfff && highSurrogate != 0)
            character = 0x10000 + ((highSurrogate - 0xd800) << 10) + (character - 0xdc00);
        highSurrogate = 0;
        EditKeyPress press = decodeConsoleKey(key.wVirtualKeyCode, character, key.dwControlKeyState);
        // A held key repeats.
        for (WORD i = 1; i < key.wRepeatCount && press.key == EditKey::Text; ++i)
            press.text += std::string(press.text);
        return press;
    }
}

int consoleColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(editorOutput(), &info))
        return 80;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int consoleRows()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(editorOutput(), &info))
        return 24;
    return info.srWindow.Bottom - info.srWindow.Top + 1;
}

// A key answering the questions about a listing (see ListingIo): Ctrl+C, Ctrl+Z and the end of
// input answer "no", a key that types no single character rings the bell.
int listingKey(HANDLE input)
{
    std::optional<EditKeyPress> press = readKey(input);
    if (!press)
        return kNoAnswer;
    switch (press->key)
    {
    case EditKey::Text:
        return press->text.size() == 1 ? static_cast<unsigned char>(press->text[0]) : 0x100;
    case EditKey::Enter:
        return '\r';
    case EditKey::Backspace:
        return 0x7f;
    case EditKey::Interrupt:
    case EditKey::EndOfInput:
    case EditKey::ClearLine:
        return kNoAnswer;
    default:
        return 0x100;
    }
}

// Lists the candidates under the line, asking first when there are many, a screenful at a time.
void showCandidates(HANDLE input, const std::vector<std::string>& candidates)
{
    const ListingIo io{[input] { return listingKey(input); }, [](std::string_view text) { writeEditorText(text); },
                       [] { writeEditorText("\a"); }};
    const int count = static_cast<int>(candidates.size());
    if (count >= kAskBeforeListing)
    {
        writeEditorText("\n");
        if (!askToList(count, kAskBeforeListing, io))
        {
            writeEditorText("\n");
            return;
        }
    }
    writeEditorText("\n");
    writePagedListing(formatCandidates(candidates, consoleColumns()), consoleRows(), io);
}

EditResult runEditor(HANDLE input, const std::string& prompt, std::string& out, int interruptsAtStart)
{
    ConsoleInputScope mode(input);
    LineEdit edit(*activeEntries);
    writeEditorText(renderEditLine(prompt, edit.line(), edit.cursor(), consoleColumns()));
    while (true)
    {
        std::optional<EditKeyPress> press = readKey(input);
        if (!press)
        {
            writeEditorText("\n");
            return EditResult::EndOfInput;
        }
        EditOutcome outcome;
        {
            // Tab may wait for the server: Ctrl+C is to end that wait.
            std::optional<ConsoleInputScope::Interruptible> interruptible;
            if (press->key == EditKey::Tab)
                interruptible.emplace(mode);
            outcome = edit.apply(*press, completionSource);
        }
        if (interruptCount() != interruptsAtStart)
            outcome = EditOutcome::Interrupted;
        switch (outcome)
        {
        case EditOutcome::Continue:
            break;
        case EditOutcome::Bell:
            writeEditorText(edit.note().empty() ? "\a" : "\a\n" + sanitizeForTerminal(edit.note(), false) + "\n");
            break;
        case EditOutcome::ShowCandidates:
            showCandidates(input, edit.candidates());
            break;
        case EditOutcome::Accepted:
            writeEditorText(renderEditLine(prompt, edit.line(), edit.line().size(), consoleColumns()) + "\n");
            out = edit.line();
            return EditResult::Line;
        case EditOutcome::EndOfInput:
            writeEditorText("\n");
            return EditResult::EndOfInput;
        case EditOutcome::Interrupted:
            if (interruptCount() == interruptsAtStart)
                countInterrupt();
            writeEditorText("^C\n");
            return EditResult::Interrupted;
        }
        writeEditorText(renderEditLine(prompt, edit.line(), edit.cursor(), consoleColumns()));
    }
}

} // namespace

void setCompletionSource(CompletionSource source)
{
    completionSource = std::move(source);
}

EditResult editLine(const std::string& prompt, std::string& out)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    EditResult result;
    bool endsProgram;
    {
        // Outside the interactive loop Ctrl+C ends the program, but only once the console's
        // mode is restored; a counted Ctrl+C (the loop's) ends the read alone.
        InterruptModeScope interrupts(InterruptMode::EndRead);
        endsProgram = interrupts.endsProgram();
        result = runEditor(input, prompt, out, interruptCount());
    }
    if (result == EditResult::Interrupted && endsProgram)
        endProgramByInterrupt();
    return result;
}

void writeEditorText(std::string_view text)
{
    HANDLE output = editorOutput();
    DWORD mode;
    if (!GetConsoleMode(output, &mode))
    {
        std::fwrite(text.data(), 1, text.size(), isStdoutTerminal() ? stdout : stderr);
        std::fflush(isStdoutTerminal() ? stdout : stderr);
        return;
    }
    std::fflush(stdout);
    // The editor draws with escape sequences, whatever the output's colours.
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0)
        SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    const std::wstring wide = wideFromUtf8(text);
    DWORD written = 0;
    WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

std::string markInvisibleSequences(std::string_view prompt)
{
    // The editor measures the prompt itself (renderEditLine).
    return std::string(prompt);
}

InputHistory::InputHistory(std::optional<std::string> path) : m_path(std::move(path))
{
    if (m_path)
    {
        if (FileHandle created = openFile(*m_path, "ab"); !created)
            m_path.reset();
    }
    if (m_path)
    {
        // A file kept from an older version, or copied in, may be readable by others.
        tightenPermissions(*m_path, 0600);
        if (std::optional<std::string> text = readFileText(*m_path))
            m_entries = parseHistoryText(*text, kLimit);
        // The file only grows between runs; cut it back to what is kept.
        if (m_entries.size() >= static_cast<size_t>(kLimit))
        {
            std::string kept;
            for (const std::string& input : m_entries)
                kept += historyRecord(input, 0);
            TemporaryFile file(*m_path, ".new");
            if (file.isOpen() && file.writeAll(kept.data(), kept.size()))
                file.replace(*m_path);
        }
    }
    activate();
}

InputHistory::~InputHistory()
{
    if (activeHistory == this)
    {
        activeHistory = nullptr;
        activeEntries = &noHistory;
    }
}

void InputHistory::activate()
{
    activeHistory = this;
    activeEntries = &m_entries;
}

void InputHistory::record(const std::string& input)
{
    if (input.empty() || (!m_entries.empty() && m_entries.back() == input))
        return;
    activate();
    m_entries.push_back(input);
    if (m_entries.size() > static_cast<size_t>(kLimit))
        m_entries.erase(m_entries.begin());
    if (!m_path)
        return;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string record = historyRecord(input, seconds);
    if (FileHandle file = openFile(*m_path, "ab"))
        std::fwrite(record.data(), 1, record.size(), file.get());
}
