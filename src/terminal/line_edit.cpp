// SPDX-License-Identifier: Apache-2.0
// The editing behind the program's own line editor: keys, the line and the cursor, drawing,
// candidate lists and the history file's form.
#include "terminal/line_edit.h"

#include <algorithm>
#include <cstdlib>

#include "terminal/text_width.h"
#include "util/text.h"

namespace {

// Virtual-key codes of the Windows console.
constexpr uint16_t kKeyBackspace = 0x08;
constexpr uint16_t kKeyTab = 0x09;
constexpr uint16_t kKeyEnter = 0x0d;
constexpr uint16_t kKeyEscape = 0x1b;
constexpr uint16_t kKeyEnd = 0x23;
constexpr uint16_t kKeyHome = 0x24;
constexpr uint16_t kKeyLeft = 0x25;
constexpr uint16_t kKeyUp = 0x26;
constexpr uint16_t kKeyRight = 0x27;
constexpr uint16_t kKeyDown = 0x28;
constexpr uint16_t kKeyDelete = 0x2e;

// A UTF-8 byte of the form 10xxxxxx, which never begins a character; the cursor helpers step over
// these to stay on character starts.
bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Steps back one byte, then on over continuation bytes to the byte that begins the character. In
// "aé" (61 c3 a9) position 3 goes to 2, which holds a9, and ends at 1. Position 0 returns at once,
// since decrementing it would wrap around.
size_t previousCharacter(std::string_view text, size_t position)
{
    if (position == 0)
        return 0;
    --position;
    while (position > 0 && isContinuationByte(text[position]))
        --position;
    return position;
}

// The mirror of previousCharacter; a position at or past the end gives text.size(), so the result
// is always a valid cursor offset.
size_t nextCharacter(std::string_view text, size_t position)
{
    if (position >= text.size())
        return text.size();
    ++position;
    while (position < text.size() && isContinuationByte(text[position]))
        ++position;
    return position;
}

// Letters, digits and anything beyond ASCII make words; the rest separates them.
bool isWordByte(char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    // Setting bit 0x20 folds capitals onto small letters ('A' 0x41 becomes 0x61), so one range
    // test covers both. Counting all bytes from 0x80 up as word bytes also keeps word moves from
    // stopping inside a multi-byte character.
    return byte >= 0x80 || (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
}

// Separators next to the position are skipped first, then the word itself: in "foo bar  " position
// 9 goes back to 7, then to 4. With no word before the position the result is 0.
size_t wordStartBefore(std::string_view text, size_t position)
{
    while (position > 0 && !isWordByte(text[position - 1]))
        --position;
    while (position > 0 && isWordByte(text[position - 1]))
        --position;
    return position;
}

// Skips separators, then the word: in "foo  bar" position 3 moves to 5, then to 8. Without a
// further word it ends at text.size().
size_t wordEndAfter(std::string_view text, size_t position)
{
    while (position < text.size() && !isWordByte(text[position]))
        ++position;
    while (position < text.size() && isWordByte(text[position]))
        ++position;
    return position;
}

// One character of the line as drawn: its bytes (^X for a control character) and columns.
struct Shown
{
    size_t start; // where it begins in the line
    std::string text;
    // May be 0, for a character that does not advance the cursor.
    size_t columns;
};

// Splits the line into drawable pieces, one for each decoded code point. Each piece keeps its byte
// offset, because a piece's bytes and columns can both differ from what the line holds, and
// renderEditLine has to find the cursor among them.
std::vector<Shown> shownCharacters(std::string_view line)
{
    std::vector<Shown> shown;
    size_t position = 0;
    while (position < line.size())
    {
        const size_t start = position;
        const char32_t c = nextCodePoint(line, &position);
        if (c < 0x20 || c == 0x7f)
        {
            // Adding 0x40 gives the caret letter: 0x01 shows as ^A and a tab, 0x09, as ^I. That
            // keeps a tab at two fixed columns instead of a jump that depends on where it stands.
            shown.push_back({start, {'^', static_cast<char>(c == 0x7f ? '?' : c + 0x40)}, 2});
            continue;
        }
        std::string text;
        // A replacement character that the line does not itself spell as EF BF BD stands for other
        // bytes; those are not sent to the terminal, and the character's own UTF-8 form is drawn
        // in their place.
        if (c == kReplacementCharacter && !(position - start == 3 && line.substr(start, 3) == "\xef\xbf\xbd"))
            appendUtf8(text, kReplacementCharacter);
        else
            text.assign(line.substr(start, position - start));
        // The width is held at 0 or more before the cast, as a negative one would become a huge
        // size_t and upset the column sums.
        shown.push_back({start, std::move(text), static_cast<size_t>(std::max(codePointWidth(c), 0))});
    }
    return shown;
}

// Columns of the prompt on the screen: its escape sequences take none.
size_t promptColumns(std::string_view prompt)
{
    std::string visible;
    size_t i = 0;
    while (i < prompt.size())
    {
        const size_t escape = prompt.find('\x1b', i);
        // With no escape left, the count computed from npos is larger than what remains, and
        // substr cuts it to the rest of the prompt.
        visible.append(prompt.substr(i, escape - i));
        if (escape == std::string_view::npos)
            break;
        i = escapeSequenceEnd(prompt, escape);
    }
    return displayWidth(visible);
}

bool isTimestampLine(std::string_view line)
{
    // Only the first character after '#' is checked, so "#1700" counts as a timestamp and "#note"
    // does not.
    return line.size() > 1 && line[0] == '#' && line[1] >= '0' && line[1] <= '9';
}

} // namespace

// Starts from the whole first word and shortens the length with each word compared against it. The
// list must not be empty, since front() is read straight away.
size_t commonBeginning(const std::vector<std::string>& words)
{
    size_t length = words.front().size();
    for (const std::string& word : words)
    {
        size_t same = 0;
        while (same < length && same < word.size() && word[same] == words.front()[same])
            ++same;
        length = same;
    }
    // Backs off when the cut falls inside a character: "é" (c3 a9) and "è" (c3 a8) share the byte
    // c3, but the byte after it is a continuation, so the length drops from 1 to 0.
    while (length > 0 && length < words.front().size() && isContinuationByte(words.front()[length]))
        --length;
    return length;
}

EditKeyPress decodeConsoleKey(uint16_t virtualKey, char32_t character, uint32_t controlKeys)
{
    const bool control = (controlKeys & (ConsoleKeyState::kLeftCtrl | ConsoleKeyState::kRightCtrl)) != 0;
    // The virtual key is looked at before the character, so Enter, Tab, Backspace and Escape are
    // settled here. The same control characters arriving with another virtual key match nothing
    // further down and come out as Ignored.
    switch (virtualKey)
    {
    case kKeyEnter:
        return {EditKey::Enter, {}};
    case kKeyBackspace:
        return {control ? EditKey::KillWordBefore : EditKey::Backspace, {}};
    case kKeyTab:
        return {EditKey::Tab, {}};
    case kKeyEscape:
        return {EditKey::ClearLine, {}};
    case kKeyDelete:
        return {EditKey::Delete, {}};
    case kKeyLeft:
        return {control ? EditKey::WordLeft : EditKey::Left, {}};
    case kKeyRight:
        return {control ? EditKey::WordRight : EditKey::Right, {}};
    case kKeyHome:
        return {EditKey::Home, {}};
    case kKeyEnd:
        return {EditKey::End, {}};
    case kKeyUp:
        return {EditKey::Previous, {}};
    case kKeyDown:
        return {EditKey::Next, {}};
    default:
        break;
    }
    // A character typed with AltGr (Ctrl and Alt together) is text like any other.
    if (character >= 0x20 && character != 0x7f && !(character >= 0xd800 && character <= 0xdfff) &&
        character <= 0x10ffff)
    {
        // Surrogate halves and values above 0x10ffff have no UTF-8 form; the condition keeps them
        // out, and they end as Ignored below.
        EditKeyPress press{EditKey::Text, {}};
        appendUtf8(press.text, character);
        return press;
    }
    // Ctrl with a letter gives that letter's control character.
    switch (character)
    {
    case 0x01: // Ctrl+A
        return {EditKey::Home, {}};
    case 0x02: // Ctrl+B
        return {EditKey::Left, {}};
    case 0x03: // Ctrl+C
        return {EditKey::Interrupt, {}};
    case 0x04: // Ctrl+D
        return {EditKey::DeleteOrEnd, {}};
    case 0x05: // Ctrl+E
        return {EditKey::End, {}};
    case 0x06: // Ctrl+F
        return {EditKey::Right, {}};
    case 0x0b: // Ctrl+K
        return {EditKey::KillToEnd, {}};
    case 0x0e: // Ctrl+N
        return {EditKey::Next, {}};
    case 0x10: // Ctrl+P
        return {EditKey::Previous, {}};
    case 0x15: // Ctrl+U
        return {EditKey::KillToStart, {}};
    case 0x17: // Ctrl+W
        return {EditKey::KillWordBefore, {}};
    case 0x1a: // Ctrl+Z
        return {EditKey::EndOfInput, {}};
    default:
        return {EditKey::Ignored, {}};
    }
}

// The one edit behind inserting (from equals to) and most deleting (empty text). It needs from <=
// to <= the line's size, both at character starts, and leaves the cursor just after the new text.
void LineEdit::replace(size_t from, size_t to, std::string_view text)
{
    m_line.replace(from, to - from, text);
    m_cursor = from + text.size();
}

// Moves between history entries, where the index one past the last means the typed line. That line
// is saved only when leaving it, so Previous followed by Next brings it back. Changes made to a
// recalled entry are dropped on the next move, as the history itself is never written. Callers
// keep entry within 0 to m_history.size().
void LineEdit::recall(size_t entry)
{
    if (m_entry == m_history.size())
        m_typedLine = m_line;
    m_entry = entry;
    m_line = entry == m_history.size() ? m_typedLine : m_history[entry];
    m_cursor = m_line.size();
}

EditOutcome LineEdit::apply(const EditKeyPress& press, const CompletionSource& source)
{
    // Read before the flag is cleared: any other key between two Tabs breaks the pair, and
    // complete() sets the flag again only when several candidates remain.
    const bool repeatedTab = m_lastWasTab && press.key == EditKey::Tab;
    m_lastWasTab = false;
    switch (press.key)
    {
    case EditKey::Ignored:
        return EditOutcome::Continue;
    case EditKey::Text:
        replace(m_cursor, m_cursor, press.text);
        return EditOutcome::Continue;
    case EditKey::Enter:
        return EditOutcome::Accepted;
    case EditKey::Backspace:
        if (m_cursor == 0)
            return EditOutcome::Bell;
        replace(previousCharacter(m_line, m_cursor), m_cursor, {});
        return EditOutcome::Continue;
    case EditKey::Delete:
        if (m_cursor == m_line.size())
            return EditOutcome::Bell;
        m_line.erase(m_cursor, nextCharacter(m_line, m_cursor) - m_cursor);
        return EditOutcome::Continue;
    case EditKey::DeleteOrEnd:
        if (m_line.empty())
            return EditOutcome::EndOfInput;
        // Goes through Delete, so at the end of a line that is not empty it rings the bell and
        // does not end the input.
        return apply({EditKey::Delete, {}}, source);
    case EditKey::EndOfInput:
        return EditOutcome::EndOfInput;
    case EditKey::Interrupt:
        return EditOutcome::Interrupted;
    case EditKey::Left:
        m_cursor = previousCharacter(m_line, m_cursor);
        return EditOutcome::Continue;
    case EditKey::Right:
        m_cursor = nextCharacter(m_line, m_cursor);
        return EditOutcome::Continue;
    case EditKey::WordLeft:
        m_cursor = wordStartBefore(m_line, m_cursor);
        return EditOutcome::Continue;
    case EditKey::WordRight:
        m_cursor = wordEndAfter(m_line, m_cursor);
        return EditOutcome::Continue;
    case EditKey::Home:
        m_cursor = 0;
        return EditOutcome::Continue;
    case EditKey::End:
        m_cursor = m_line.size();
        return EditOutcome::Continue;
    case EditKey::Previous:
        // With an empty history m_entry is 0 and equals the size, so both Previous and Next ring.
        if (m_entry == 0)
            return EditOutcome::Bell;
        recall(m_entry - 1);
        return EditOutcome::Continue;
    case EditKey::Next:
        if (m_entry >= m_history.size())
            return EditOutcome::Bell;
        recall(m_entry + 1);
        return EditOutcome::Continue;
    case EditKey::KillToEnd:
        m_line.erase(m_cursor);
        return EditOutcome::Continue;
    case EditKey::KillToStart:
        replace(0, m_cursor, {});
        return EditOutcome::Continue;
    case EditKey::KillWordBefore:
        replace(wordStartBefore(m_line, m_cursor), m_cursor, {});
        return EditOutcome::Continue;
    case EditKey::ClearLine:
        // m_entry stays as it is, so Previous and Next carry on from the entry that was being
        // shown.
        m_line.clear();
        m_cursor = 0;
        return EditOutcome::Continue;
    case EditKey::Tab:
        return complete(source, repeatedTab);
    }
    return EditOutcome::Continue;
}

// Handles one Tab: no answer from the source inserts a tab character, no candidates ring the bell,
// one candidate is inserted, and several extend the word as far as they agree. Only when they add
// nothing does a repeated Tab lead to the list.
EditOutcome LineEdit::complete(const CompletionSource& source, bool repeated)
{
    std::optional<Completion> completion;
    if (source)
        completion = source(m_line.substr(0, m_cursor));
    if (!completion)
    {
        replace(m_cursor, m_cursor, "\t");
        return EditOutcome::Continue;
    }
    // Taken before the check for candidates, so the caller can read the note even when the outcome
    // is Bell.
    m_note = completion->note;
    if (completion->candidates.empty())
        return EditOutcome::Bell;
    // A start beyond the cursor is pulled back to it; otherwise the subtraction on the next line
    // would wrap around.
    const size_t start = std::min(completion->start, m_cursor);
    const std::string word = m_line.substr(start, m_cursor - start);
    const std::vector<std::string>& candidates = completion->candidates;
    if (candidates.size() == 1)
    {
        // One candidate replaces the typed word whatever its case.
        replace(start, m_cursor, candidates.front() + (completion->appendSpace ? " " : ""));
        return EditOutcome::Continue;
    }
    // Several share what they have in common byte for byte; when the typed word is not part of
    // that (typed in another case), it stays as typed: guessing the case could pick one of
    // "Node A" and "node a".
    std::string common = candidates.front().substr(0, commonBeginning(candidates));
    // With "no" typed and the candidates "Node A" and "node a", the common part is empty, shorter
    // than the word, so "no" is kept and counts as nothing to add.
    if (common.size() < word.size())
        common = word;
    // Set even when this Tab extends the word, so that the very next Tab, finding nothing more to
    // add, lists the candidates without ringing first.
    m_lastWasTab = true;
    if (common != word)
    {
        replace(start, m_cursor, common);
        return EditOutcome::Continue;
    }
    if (!repeated)
        return EditOutcome::Bell;
    m_candidates = candidates;
    return EditOutcome::ShowCandidates;
}

std::string renderEditLine(std::string_view prompt, std::string_view line, size_t cursor, int width)
{
    // For a width of 80 and a prompt of 10 columns the line gets 69. A narrow or unknown width
    // still gets 8, so some of the line can always be drawn.
    const size_t promptWidth = promptColumns(prompt);
    // The last column stays free: writing there would wrap the row on some consoles.
    const size_t room = width > 0 && static_cast<size_t>(width) > promptWidth + 8 ? width - promptWidth - 1 : 8;
    const std::vector<Shown> shown = shownCharacters(line);
    // Turns the byte offset into an index among the drawn pieces; a cursor at the end of the line
    // gives shown.size().
    size_t cursorIndex = 0;
    while (cursorIndex < shown.size() && shown[cursorIndex].start < cursor)
        ++cursorIndex;
    // The first character shown: as far left as still keeps the cursor in view.
    size_t first = 0;
    auto columnsBetween = [&](size_t from, size_t to) {
        size_t columns = 0;
        for (size_t i = from; i < to; ++i)
            columns += shown[i].columns;
        return columns;
    };
    // The extra 1 keeps a column for the cursor itself. With 69 columns, 100 narrow characters and
    // the cursor at the end, first stops at 32, which leaves 68 columns of text and one for the
    // cursor.
    while (first < cursorIndex && columnsBetween(first, cursorIndex) + 1 > room)
        ++first;
    std::string out = "\r";
    out.append(prompt);
    size_t used = 0;
    // Stops before a piece that would not fit whole, so a double-width character is never drawn
    // across the edge.
    for (size_t i = first; i < shown.size() && used + shown[i].columns <= room; ++i)
    {
        out += shown[i].text;
        used += shown[i].columns;
    }
    // Clears what a longer earlier drawing left on the row, then returns to column 0, from which
    // the cursor move below is counted.
    out += "\x1b[K\r";
    const size_t cursorColumn = promptWidth + columnsBetween(first, cursorIndex);
    // Skipped for column 0, because terminals take a count of 0 in this sequence as 1.
    if (cursorColumn > 0)
        out += "\x1b[" + std::to_string(cursorColumn) + "C";
    return out;
}

namespace {

bool isRefusal(int key)
{
    // Besides the letters, this takes Backspace, Ctrl+G (0x07) and anything from 0 down, which
    // includes kNoAnswer. Input that has ended therefore stops the loops that call readKey.
    return key == 'n' || key == 'N' || key == 'q' || key == 'Q' || key == 0x7f || key == 0x07 || key <= 0;
}

} // namespace

bool askToList(int count, int threshold, const ListingIo& io)
{
    if (threshold <= 0 || count < threshold)
        return true;
    io.write("Display all " + std::to_string(count) + " possibilities? (y or n)");
    for (;;)
    {
        const int key = io.readKey();
        if (key == 'y' || key == 'Y' || key == ' ')
            return true;
        if (isRefusal(key))
            return false;
        // Any other key only rings; the question stays on the screen and is not written again.
        io.bell();
    }
}

void writePagedListing(std::string_view listing, int screenRows, const ListingIo& io)
{
    // One row is kept for the question, so 24 rows show 23 lines at a time. A page of 0 turns
    // paging off.
    const size_t page = screenRows > 2 ? static_cast<size_t>(screenRows) - 1 : 0;
    size_t shown = 0;
    for (size_t position = 0; position < listing.size();)
    {
        // Reached only while text remains, so a listing that exactly fills the page ends without a
        // question. Each pass through here writes no line: it goes back to the loop's test with
        // the count that the key has set.
        if (page > 0 && shown >= page)
        {
            constexpr std::string_view kMore = "--More--";
            io.write(kMore);
            const int key = io.readKey();
            // Eight spaces cover the eight characters of "--More--", and the listing goes on from
            // the start of that row.
            io.write("\r        \r");
            if (key == ' ' || key == 'y' || key == 'Y')
                shown = 0;
            else if (key == '\r' || key == '\n')
                shown = page - 1;
            else if (isRefusal(key))
                break;
            else
                io.bell();
            continue;
        }
        size_t end = listing.find('\n', position);
        // The line feed stays with its line; a last line without one is written as it is.
        end = end == std::string_view::npos ? listing.size() : end + 1;
        io.write(listing.substr(position, end - position));
        position = end;
        ++shown;
    }
}

// Five candidates of at most 8 columns on a width of 30 give columns of 10, three to a row and two
// rows: indexes 0, 2, 4, then 1, 3. An empty list gives an empty string.
std::string formatCandidates(const std::vector<std::string>& candidates, int width)
{
    std::vector<std::string> shown;
    size_t longest = 0;
    for (const std::string& candidate : candidates)
    {
        // Widths are measured on the sanitized text, since that is what gets written and its
        // length may differ from the candidate's.
        shown.push_back(sanitizeForTerminal(candidate, false));
        longest = std::max(longest, displayWidth(shown.back()));
    }
    const size_t columnWidth = longest + 2;
    size_t perRow = width > 0 ? static_cast<size_t>(width) / columnWidth : 1;
    // A candidate wider than the screen would give 0 here and a division by zero below.
    if (perRow == 0)
        perRow = 1;
    const size_t rows = (shown.size() + perRow - 1) / perRow;
    std::string out;
    for (size_t row = 0; row < rows; ++row)
    {
        // Stepping by the number of rows puts neighbours in the list under each other.
        for (size_t index = row; index < shown.size(); index += rows)
        {
            out += shown[index];
            // The last entry of a row gets no padding. The subtraction cannot wrap, as columnWidth
            // is the longest width plus 2.
            if (index + rows < shown.size())
                out.append(columnWidth - displayWidth(shown[index]), ' ');
        }
        out += '\n';
    }
    return out;
}

// With timestamps, lines up to the next one are joined into one input: "#5\na\nb\n#6\nc\n" gives
// "a\nb" and "c". Without them an empty line counts as an empty input.
std::vector<std::string> parseHistoryText(std::string_view text, size_t limit)
{
    std::vector<std::string> inputs;
    // The first line alone decides the form of the whole file.
    const bool stamped = isTimestampLine(text.substr(0, text.find('\n')));
    // Starts as true so that the first line opens an input; back() below would otherwise be called
    // on an empty vector.
    bool startNew = true;
    size_t position = 0;
    while (position < text.size())
    {
        size_t end = text.find('\n', position);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(position, end - position);
        position = end + 1;
        // Accepts files with CRLF line ends.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (stamped && isTimestampLine(line))
        {
            // Only marks that the next line begins an input, so two timestamps in a row add no
            // empty one.
            startNew = true;
            continue;
        }
        if (startNew || !stamped)
            inputs.emplace_back(line);
        else
            inputs.back().append("\n").append(line);
        startNew = false;
    }
    // Drops from the front, where the oldest inputs are.
    if (inputs.size() > limit)
        inputs.erase(inputs.begin(), inputs.end() - static_cast<std::ptrdiff_t>(limit));
    return inputs;
}

// An input of several lines is written as it stands, and the timestamp before it is what lets
// parseHistoryText join those lines again.
std::string historyRecord(std::string_view input, int64_t seconds)
{
    std::string record = "#" + std::to_string(seconds) + "\n";
    record.append(input);
    record += '\n';
    return record;
}
