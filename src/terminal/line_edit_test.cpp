// SPDX-License-Identifier: Apache-2.0
// The key handling of the program's own line editor, apart from any console: decoding console
// key events, editing, history recall, completion, drawing and the history file's form.
#include "terminal/line_edit.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kCtrl = ConsoleKeyState::kLeftCtrl;
constexpr uint32_t kAltGr = ConsoleKeyState::kRightAlt | ConsoleKeyState::kLeftCtrl;

struct DecodeCase
{
    uint16_t virtualKey;
    char32_t character;
    uint32_t controlKeys;
    EditKey key;
    std::string text;
};

TEST(DecodeConsoleKey, MapsKeyEvents)
{
    const DecodeCase cases[] = {
        {0x0d, U'\r', 0, EditKey::Enter, ""},
        {0x25, 0, 0, EditKey::Left, ""},
        {0x25, 0, kCtrl, EditKey::WordLeft, ""},
        {0x27, 0, kCtrl, EditKey::WordRight, ""},
        {0x08, 0x08, 0, EditKey::Backspace, ""},
        {0x08, 0x7f, kCtrl, EditKey::KillWordBefore, ""},
        {0x26, 0, 0, EditKey::Previous, ""},
        {0x2e, 0, 0, EditKey::Delete, ""},
        {0x1b, 0x1b, 0, EditKey::ClearLine, ""},
        {0x41, U'a', 0, EditKey::Text, "a"},
        {0x41, U'\u00e9', 0, EditKey::Text, "\xc3\xa9"},
        {0, U'\U0001F600', 0, EditKey::Text, "\xf0\x9f\x98\x80"}, // a joined surrogate pair
        {0x51, U'@', kAltGr, EditKey::Text, "@"},                 // AltGr is Ctrl and Alt
        {0x43, 0x03, kCtrl, EditKey::Interrupt, ""},
        {0x44, 0x04, kCtrl, EditKey::DeleteOrEnd, ""},
        {0x5a, 0x1a, kCtrl, EditKey::EndOfInput, ""},
        {0x57, 0x17, kCtrl, EditKey::KillWordBefore, ""},
        {0x70, 0, 0, EditKey::Ignored, ""},       // F1
        {0, 0xd800, 0, EditKey::Ignored, ""},     // a lone surrogate
        {0x10, 0, 0, EditKey::Ignored, ""},       // Shift by itself
        {0x58, 0x18, kCtrl, EditKey::Ignored, ""} // an unbound Ctrl+X
    };
    for (const DecodeCase& c : cases)
    {
        const EditKeyPress press = decodeConsoleKey(c.virtualKey, c.character, c.controlKeys);
        EXPECT_EQ(press.key, c.key) << "key " << c.virtualKey << " character " << static_cast<uint32_t>(c.character);
        EXPECT_EQ(press.text, c.text) << "key " << c.virtualKey;
    }
}

EditKeyPress text(std::string t)
{
    return {EditKey::Text, std::move(t)};
}

EditKeyPress key(EditKey k)
{
    return {k, {}};
}

struct EditCase
{
    const char* name;
    std::vector<EditKeyPress> keys;
    std::string line;
    size_t cursor;
    EditOutcome last;
};

TEST(LineEdit, EditsByCharacterAndWord)
{
    const std::vector<std::string> noHistory;
    const EditCase cases[] = {
        {"typing", {text("ls"), text(" /")}, "ls /", 4, EditOutcome::Continue},
        {"backspace takes a whole character",
         {text("a\xc3\xa9"), key(EditKey::Backspace)},
         "a",
         1,
         EditOutcome::Continue},
        {"left over a whole character",
         {text("\xc3\xa9\xc3\xa9"), key(EditKey::Left), text("x")},
         "\xc3\xa9x\xc3\xa9",
         3,
         EditOutcome::Continue},
        {"backspace at the start rings",
         {text("a"), key(EditKey::Home), key(EditKey::Backspace)},
         "a",
         0,
         EditOutcome::Bell},
        {"delete at the end rings", {text("a"), key(EditKey::Delete)}, "a", 1, EditOutcome::Bell},
        {"delete under the cursor",
         {text("ab"), key(EditKey::Home), key(EditKey::Delete)},
         "b",
         0,
         EditOutcome::Continue},
        {"word left and kill to end",
         {text("cd /Infra/Node"), key(EditKey::WordLeft), key(EditKey::KillToEnd)},
         "cd /Infra/",
         10,
         EditOutcome::Continue},
        {"word right",
         {text("one two"), key(EditKey::Home), key(EditKey::WordRight)},
         "one two",
         3,
         EditOutcome::Continue},
        {"kill word before",
         {text("cd /Infra/Node"), key(EditKey::KillWordBefore)},
         "cd /Infra/",
         10,
         EditOutcome::Continue},
        {"kill to start", {text("abc"), key(EditKey::Left), key(EditKey::KillToStart)}, "c", 0, EditOutcome::Continue},
        {"escape clears", {text("abc"), key(EditKey::ClearLine)}, "", 0, EditOutcome::Continue},
        {"ctrl+d deletes on a line",
         {text("ab"), key(EditKey::Home), key(EditKey::DeleteOrEnd)},
         "b",
         0,
         EditOutcome::Continue},
        {"ctrl+d ends an empty line", {key(EditKey::DeleteOrEnd)}, "", 0, EditOutcome::EndOfInput},
        {"ctrl+z ends input", {text("ab"), key(EditKey::EndOfInput)}, "ab", 2, EditOutcome::EndOfInput},
        {"ctrl+c", {text("ab"), key(EditKey::Interrupt)}, "ab", 2, EditOutcome::Interrupted},
        {"enter", {text("pwd"), key(EditKey::Enter)}, "pwd", 3, EditOutcome::Accepted},
        {"tab without a source is text", {text("a"), key(EditKey::Tab)}, "a\t", 2, EditOutcome::Continue},
    };
    for (const EditCase& c : cases)
    {
        LineEdit edit(noHistory);
        EditOutcome outcome = EditOutcome::Continue;
        for (const EditKeyPress& press : c.keys)
            outcome = edit.apply(press, {});
        EXPECT_EQ(edit.line(), c.line) << c.name;
        EXPECT_EQ(edit.cursor(), c.cursor) << c.name;
        EXPECT_EQ(outcome, c.last) << c.name;
    }
}

TEST(LineEdit, RecallsHistoryAndKeepsTheTypedLine)
{
    const std::vector<std::string> history = {"first", "second"};
    LineEdit edit(history);
    edit.apply(text("new"), {});
    EXPECT_EQ(edit.apply(key(EditKey::Previous), {}), EditOutcome::Continue);
    EXPECT_EQ(edit.line(), "second");
    EXPECT_EQ(edit.cursor(), 6u);
    edit.apply(key(EditKey::Previous), {});
    EXPECT_EQ(edit.line(), "first");
    EXPECT_EQ(edit.apply(key(EditKey::Previous), {}), EditOutcome::Bell);
    edit.apply(key(EditKey::Next), {});
    edit.apply(key(EditKey::Next), {});
    EXPECT_EQ(edit.line(), "new");
    EXPECT_EQ(edit.apply(key(EditKey::Next), {}), EditOutcome::Bell);
}

TEST(LineEdit, CompletesThroughTheSource)
{
    const std::vector<std::string> noHistory;
    std::string asked;
    std::optional<Completion> answer;
    const CompletionSource source = [&](const std::string& before) {
        asked = before;
        return answer;
    };

    // One candidate replaces the typed word, whatever its case, and gets its blank.
    answer = Completion{3, {"Infra"}, true, {}};
    LineEdit one(noHistory);
    one.apply(text("cd inf"), source);
    one.apply(key(EditKey::Tab), source);
    EXPECT_EQ(asked, "cd inf");
    EXPECT_EQ(one.line(), "cd Infra ");

    // Only the text before the cursor is asked about, and the rest of the line stays.
    answer = Completion{3, {"Infra/"}, false, {}};
    LineEdit middle(noHistory);
    middle.apply(text("cd in x"), source);
    middle.apply(key(EditKey::Left), source);
    middle.apply(key(EditKey::Left), source);
    middle.apply(key(EditKey::Tab), source);
    EXPECT_EQ(asked, "cd in");
    EXPECT_EQ(middle.line(), "cd Infra/ x");
    EXPECT_EQ(middle.cursor(), 9u);

    // Several give their common beginning, then a second Tab lists them.
    answer = Completion{3, {"Node A", "Node B"}, true, {}};
    LineEdit several(noHistory);
    several.apply(text("cd N"), source);
    EXPECT_EQ(several.apply(key(EditKey::Tab), source), EditOutcome::Continue);
    EXPECT_EQ(several.line(), "cd Node ");
    EXPECT_EQ(several.apply(key(EditKey::Tab), source), EditOutcome::ShowCandidates);
    EXPECT_EQ(several.candidates(), answer->candidates);

    // Typed in another case than their common beginning: the word stays as typed.
    answer = Completion{3, {"Node A", "node b"}, true, {}};
    LineEdit cased(noHistory);
    cased.apply(text("cd no"), source);
    EXPECT_EQ(cased.apply(key(EditKey::Tab), source), EditOutcome::Bell);
    EXPECT_EQ(cased.line(), "cd no");

    // Nothing fits: the bell, with the source's note when it has one.
    answer = Completion{3, {}, true, "(too slow)"};
    LineEdit none(noHistory);
    none.apply(text("cd z"), source);
    EXPECT_EQ(none.apply(key(EditKey::Tab), source), EditOutcome::Bell);
    EXPECT_EQ(none.line(), "cd z");
    EXPECT_EQ(none.note(), "(too slow)");
    // No answer: a tab character.
    answer.reset();
    EXPECT_EQ(none.apply(key(EditKey::Tab), source), EditOutcome::Continue);
    EXPECT_EQ(none.line(), "cd z\t");
}

TEST(RenderEditLine, DrawsPromptLineAndCursor)
{
    // The prompt's colours take no columns: the cursor goes after "srv:/> " and "ab".
    EXPECT_EQ(renderEditLine("\x1b[1msrv:/>\x1b[0m ", "ab", 2, 80), "\r\x1b[1msrv:/>\x1b[0m ab\x1b[K\r\x1b[9C");
    // Control characters show as ^X and take two columns.
    EXPECT_EQ(renderEditLine("> ", "a\tb", 3, 80), "\r> a^Ib\x1b[K\r\x1b[6C");
    // Wide characters count two columns.
    EXPECT_EQ(renderEditLine("", "\xe6\x97\xa5x", 3, 80), "\r\xe6\x97\xa5x\x1b[K\r\x1b[2C");
    // Too long for the row: it scrolls to keep the cursor in view; the cursor's cell and the
    // last column stay free (22 columns: the prompt, 18 characters, the cursor, one spare).
    const std::string line(40, 'x');
    EXPECT_EQ(renderEditLine("> ", line + "END", 43, 22), "\r> " + std::string(15, 'x') + "END\x1b[K\r\x1b[20C");
    // Scrolled back to its start when the cursor goes there.
    EXPECT_EQ(renderEditLine("> ", line + "END", 0, 22), "\r> " + std::string(19, 'x') + "\x1b[K\r\x1b[2C");
}

TEST(FormatCandidates, ListsDownThenAcrossAndHarmless)
{
    EXPECT_EQ(formatCandidates({"a", "bb", "c", "d", "e"}, 10), "a   d\nbb  e\nc\n");
    EXPECT_EQ(formatCandidates({"x\x1b[2Jy"}, 80).find('\x1b'), std::string::npos);
}

TEST(HistoryText, ReadsStampedAndPlainFiles)
{
    // Timestamps separate inputs, which may hold several lines.
    EXPECT_EQ(parseHistoryText("#100\nls\n#101\nfor x {\n  print x\n}\n#102\npwd\n", 10),
              (std::vector<std::string>{"ls", "for x {\n  print x\n}", "pwd"}));
    // Without them each line is an input; a CR before the line feed goes.
    EXPECT_EQ(parseHistoryText("ls\r\npwd\n", 10), (std::vector<std::string>{"ls", "pwd"}));
    // The newest inputs are kept.
    EXPECT_EQ(parseHistoryText("#1\na\n#2\nb\n#3\nc\n", 2), (std::vector<std::string>{"b", "c"}));
    // What historyRecord writes reads back.
    const std::string written = historyRecord("one", 5) + historyRecord("two\nlines", 6);
    EXPECT_EQ(written, "#5\none\n#6\ntwo\nlines\n");
    EXPECT_EQ(parseHistoryText(written, 10), (std::vector<std::string>{"one", "two\nlines"}));
}

} // namespace

// The questions of a long listing, answered by scripted keys; no more keys means Ctrl+C or the
// end of input.
struct ScriptedListing
{
    explicit ScriptedListing(std::vector<int> answers = {}) : keys(std::move(answers)) {}

    std::vector<int> keys;
    size_t next = 0;
    std::string written;
    int bells = 0;

    ListingIo io()
    {
        return {[this] { return next < keys.size() ? keys[next++] : kNoAnswer; },
                [this](std::string_view text) { written += text; }, [this] { ++bells; }};
    }
};

TEST(CandidateListing, AsksBeforeAListOfAHundred)
{
    struct Case
    {
        int count;
        std::vector<int> keys;
        bool listed;
        int bells;
    };
    const Case cases[] = {
        {99, {}, true, 0},          {100, {'y'}, true, 0},        {100, {' '}, true, 0},
        {100, {'x', 'Y'}, true, 1}, {100, {'n'}, false, 0},       {100, {'Q'}, false, 0},
        {100, {0x7f}, false, 0},    {100, {'\r', 'n'}, false, 1}, {100, {}, false, 0},
    };
    for (const Case& c : cases)
    {
        ScriptedListing s{c.keys};
        EXPECT_EQ(askToList(c.count, kAskBeforeListing, s.io()), c.listed) << c.count << " " << c.keys.size();
        EXPECT_EQ(s.bells, c.bells);
        EXPECT_EQ(s.written, c.count < 100 ? "" : "Display all 100 possibilities? (y or n)");
        EXPECT_EQ(s.next, c.keys.size());
    }
    ScriptedListing never;
    EXPECT_TRUE(askToList(100000, 0, never.io()));
    EXPECT_EQ(never.written, "");
}

TEST(CandidateListing, PagesAScreenfulAtATime)
{
    const std::string listing = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
    const std::string more = "--More--\r        \r";
    // Space: the next screenful; Enter: one line more; an unknown key rings; "q" ends.
    ScriptedListing s{{' ', '\r', 'x', 'q'}};
    writePagedListing(listing, 4, s.io());
    EXPECT_EQ(s.written, "1\n2\n3\n" + more + "4\n5\n6\n" + more + "7\n" + more + more);
    EXPECT_EQ(s.bells, 1);
    // No answer (Ctrl+C, the end of input) ends the listing too.
    ScriptedListing gone;
    writePagedListing(listing, 4, gone.io());
    EXPECT_EQ(gone.written, "1\n2\n3\n" + more);
    // A listing that fits, and a screen too small to page, are written whole.
    for (int rows : {10, 2, 0})
    {
        ScriptedListing whole;
        writePagedListing(listing, rows, whole.io());
        EXPECT_EQ(whole.written, listing) << rows;
    }
}
