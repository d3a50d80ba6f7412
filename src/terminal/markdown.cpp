// SPDX-License-Identifier: Apache-2.0
// Markdown answers of the assistant, rendered for the terminal or as plain text.
// md4c parses; this file lays out what it reports: inline text is gathered into words, then
// wrapped to the width left by the quote bars and list markers around it.
#include "terminal/markdown.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include <md4c.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "terminal/text_width.h"
#include "util/text.h"

namespace {

constexpr int kDefaultWidth = 80;
// Text deep inside lists and quotes keeps at least this many columns (or half the width on a
// narrow terminal), even past the right edge.
constexpr size_t kMinimumContentWidth = 20;
// Quotes and list items beyond this depth are laid out as if at this depth: the indentation
// stays readable and each line costs the same whatever the nesting.
constexpr size_t kMaxVisibleDepth = 8;
constexpr size_t kMinimumColumnWidth = 3;
constexpr size_t kCodeIndent = 4;
constexpr size_t kTabStop = 4;
constexpr size_t kInputPadding = 64;

// Style bits of a piece of text; in plain output they are ignored.
enum StyleBit : uint16_t
{
    kBold = 1 << 0,
    kItalic = 1 << 1,
    kUnderline = 1 << 2,
    kStrike = 1 << 3,
    kCodeColour = 1 << 4,
    kHeadingColour = 1 << 5,
    kGrey = 1 << 6,
};

void appendSgr(std::string& out, uint16_t style)
{
    out += "\x1b[0";
    if (style & kBold)
        out += ";1";
    if (style & kItalic)
        out += ";3";
    if (style & kUnderline)
        out += ";4";
    if (style & kStrike)
        out += ";9";
    if (style & kCodeColour)
        out += ";33";
    else if (style & kGrey)
        out += ";90";
    else if (style & kHeadingColour)
        out += ";34";
    out += 'm';
}

// Appends `count` copies of `unit`.
void appendRepeated(std::string& out, std::string_view unit, size_t count)
{
    size_t at = out.size();
    out.resize(at + unit.size() * count);
    for (char* p = out.data() + at; count > 0; --count, p += unit.size())
        std::memcpy(p, unit.data(), unit.size());
}

// The bytes that separate words.
bool isSpace(char byte)
{
    constexpr uint64_t kSpaces = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');
    unsigned char value = static_cast<unsigned char>(byte);
    return value <= ' ' && ((kSpaces >> value) & 1) != 0;
}

// The number of bytes from `at` up to `end` that are printable ASCII other than the space
// (0x21 to 0x7E), as most of a word is. Where the processor has SSE2 the bytes are checked
// sixteen at a time, which may read up to `readableEnd` (at least `end`). Inlined: it runs once
// a word, and a call would cost as much as the check.
[[gnu::always_inline]] inline size_t visibleAsciiPrefix(const char* at, const char* end, const char* readableEnd)
{
    const char* p = at;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    while (p < end && readableEnd - p >= 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed comparisons: bytes of 0x80 and above are negative, so not above the space.
        const __m128i visible = _mm_and_si128(_mm_cmpgt_epi8(bytes, space), _mm_cmplt_epi8(bytes, del));
        unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(visible)) & 0xFFFF;
        if (others != 0)
            return static_cast<size_t>(std::min(p + std::countr_zero(others), end) - at);
        p += 16;
    }
    if (p >= end)
        return static_cast<size_t>(end - at);
#else
    (void)readableEnd;
#endif
    for (; p < end; ++p)
    {
        unsigned char byte = static_cast<unsigned char>(*p);
        if (byte <= 0x20 || byte >= 0x7F)
            break;
    }
    return static_cast<size_t>(p - at);
}

// C0 and C1 control characters and DEL: a terminal acts on them instead of showing them.
bool isControl(char32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
}

// Appends one line of code with its controls made harmless and its tabs expanded; returns the
// columns it takes.
size_t appendCodeLine(std::string& out, std::string_view line)
{
    size_t width = 0;
    size_t position = 0;
    while (position < line.size())
    {
        // Printable ASCII, copied in runs.
        size_t run = position;
        while (position < line.size() && static_cast<unsigned char>(line[position]) >= 0x20 &&
               static_cast<unsigned char>(line[position]) < 0x7F)
            ++position;
        out.append(line.data() + run, position - run);
        width += position - run;
        if (position == line.size())
            break;
        unsigned char byte = static_cast<unsigned char>(line[position]);
        if (byte == '\t')
        {
            size_t spaces = kTabStop - width % kTabStop;
            out.append(spaces, ' ');
            width += spaces;
            ++position;
            continue;
        }
        size_t start = position;
        char32_t codePoint = nextCodePoint(line, &position);
        if (codePoint == kReplacementCharacter || isControl(codePoint))
        {
            appendUtf8(out, kReplacementCharacter);
            ++width;
            continue;
        }
        if (isHiddenFormatCharacter(codePoint))
        {
            const size_t named = out.size();
            appendCodePointName(out, codePoint);
            width += out.size() - named;
            continue;
        }
        out.append(line.substr(start, position - start));
        width += static_cast<size_t>(codePointWidth(codePoint));
    }
    return width;
}

struct NamedEntity
{
    std::string_view name;
    char32_t codePoint;
};

// The entities an answer is likely to hold; others stay as written.
constexpr NamedEntity kNamedEntities[] = {
    {"AElig", 0xC6},    {"Aacute", 0xC1},  {"Agrave", 0xC0},   {"Auml", 0xC4},    {"Ccedil", 0xC7},  {"Eacute", 0xC9},
    {"Ntilde", 0xD1},   {"Ouml", 0xD6},    {"Uuml", 0xDC},     {"aacute", 0xE1},  {"acute", 0xB4},   {"aelig", 0xE6},
    {"agrave", 0xE0},   {"amp", '&'},      {"apos", '\''},     {"asymp", 0x2248}, {"auml", 0xE4},    {"bull", 0x2022},
    {"ccedil", 0xE7},   {"cent", 0xA2},    {"check", 0x2713},  {"copy", 0xA9},    {"darr", 0x2193},  {"deg", 0xB0},
    {"divide", 0xF7},   {"eacute", 0xE9},  {"egrave", 0xE8},   {"emsp", 0x2003},  {"ensp", 0x2002},  {"euro", 0x20AC},
    {"frac12", 0xBD},   {"frac14", 0xBC},  {"frac34", 0xBE},   {"ge", 0x2265},    {"gt", '>'},       {"harr", 0x2194},
    {"hellip", 0x2026}, {"iexcl", 0xA1},   {"infin", 0x221E},  {"iquest", 0xBF},  {"laquo", 0xAB},   {"larr", 0x2190},
    {"ldquo", 0x201C},  {"le", 0x2264},    {"lsquo", 0x2018},  {"lt", '<'},       {"mdash", 0x2014}, {"micro", 0xB5},
    {"middot", 0xB7},   {"minus", 0x2212}, {"nbsp", 0xA0},     {"ndash", 0x2013}, {"ne", 0x2260},    {"not", 0xAC},
    {"ntilde", 0xF1},   {"ouml", 0xF6},    {"para", 0xB6},     {"plusmn", 0xB1},  {"pound", 0xA3},   {"quot", '"'},
    {"raquo", 0xBB},    {"rarr", 0x2192},  {"rdquo", 0x201D},  {"reg", 0xAE},     {"rsquo", 0x2019}, {"sect", 0xA7},
    {"shy", 0xAD},      {"szlig", 0xDF},   {"thinsp", 0x2009}, {"times", 0xD7},   {"trade", 0x2122}, {"uarr", 0x2191},
    {"uuml", 0xFC},     {"yen", 0xA5},
};
static_assert(std::is_sorted(std::begin(kNamedEntities), std::end(kNamedEntities),
                             [](const NamedEntity& a, const NamedEntity& b) { return a.name < b.name; }));

// Decodes "&name;", "&#123;" or "&#x1F600;" as md4c reports them. Numeric references outside
// Unicode, to NUL or to a surrogate give U+FFFD; an unknown name gives nothing (false).
bool decodeEntity(std::string_view entity, char32_t* codePoint)
{
    if (entity.size() < 3 || entity.front() != '&' || entity.back() != ';')
        return false;
    std::string_view body = entity.substr(1, entity.size() - 2);
    if (body.front() == '#')
    {
        body.remove_prefix(1);
        int base = 10;
        if (!body.empty() && (body.front() == 'x' || body.front() == 'X'))
        {
            base = 16;
            body.remove_prefix(1);
        }
        if (body.empty())
            return false;
        uint32_t value = 0;
        for (char c : body)
        {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
            if (value > 0x10FFFF)
                value = 0x110000; // stays out of range without overflowing
        }
        bool valid = value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        *codePoint = valid ? value : kReplacementCharacter;
        return true;
    }
    auto found = std::lower_bound(std::begin(kNamedEntities), std::end(kNamedEntities), body,
                                  [](const NamedEntity& entry, std::string_view name) { return entry.name < name; });
    if (found == std::end(kNamedEntities) || found->name != body)
        return false;
    *codePoint = found->codePoint;
    return true;
}

// Whether `part` lies inside `whole` (false when `whole` is empty).
bool within(std::string_view whole, std::string_view part)
{
    std::less_equal<const char*> notAfter;
    return !whole.empty() && notAfter(whole.data(), part.data()) &&
           notAfter(part.data() + part.size(), whole.data() + whole.size());
}

// Inline content of one paragraph, heading, list item or table cell: words and the spaces
// between them, each with a style. A word shown as it was written points into the input; one
// with a replaced or decoded character, or from outside the input, lives in the content's
// buffer. A space piece stands for `length` space characters and keeps no bytes.
struct Piece
{
    enum class Kind : uint8_t
    {
        word,
        space,
        lineBreak,
    };
    size_t offset; // word: where its bytes start, in the input or in the buffer
    size_t length;
    size_t width;
    uint16_t style;
    Kind kind;
    bool inBuffer;
};

struct Inline
{
    // Text inside the input is referred to, not copied. It outlives the pieces and is followed
    // by kInputPadding bytes that may be read.
    std::string_view input;
    std::string buffer;
    std::vector<Piece> pieces;

    bool empty() const { return pieces.empty(); }
    void clear()
    {
        buffer.clear();
        pieces.clear();
    }
    // The bytes of a word piece.
    std::string_view textOf(const Piece& piece) const
    {
        return std::string_view((piece.inBuffer ? buffer.data() : input.data()) + piece.offset, piece.length);
    }

    // Appends the text of the pieces from `first` on, spaces included.
    void appendText(std::string& out, size_t first = 0) const
    {
        for (size_t i = first; i < pieces.size(); ++i)
        {
            if (pieces[i].kind == Piece::Kind::word)
                out += textOf(pieces[i]);
            else if (pieces[i].kind == Piece::Kind::space)
                out.append(pieces[i].length, ' ');
        }
    }

    void addSpace(uint16_t style, bool collapse)
    {
        if (!pieces.empty() && pieces.back().kind == Piece::Kind::space)
        {
            if (collapse)
                return;
            if (pieces.back().style == style)
            {
                ++pieces.back().length;
                ++pieces.back().width;
                return;
            }
        }
        pieces.push_back({0, 1, 1, style, Piece::Kind::space, false});
    }

    void addLineBreak() { pieces.push_back({0, 0, 0, 0, Piece::Kind::lineBreak, false}); }

    // Adds a word that is shown as the input has it. It extends the last piece when that is a
    // word of the same style, as one word written in parts.
    void addInputWord(std::string_view word, size_t width, uint16_t style)
    {
        size_t offset = static_cast<size_t>(word.data() - input.data());
        if (pieces.empty() || pieces.back().kind != Piece::Kind::word || pieces.back().style != style)
        {
            pieces.push_back({offset, word.size(), width, style, Piece::Kind::word, false});
            return;
        }
        Piece& piece = pieces.back();
        if (piece.inBuffer || piece.offset + piece.length != offset)
        {
            moveToBuffer(piece);
            buffer += word;
        }
        piece.length += word.size();
        piece.width += width;
    }

    // The word piece that bytes of this style appended to the buffer extend: the last piece
    // when it is a word of the same style, else a new one.
    Piece& bufferWordPiece(uint16_t style)
    {
        if (pieces.empty() || pieces.back().kind != Piece::Kind::word || pieces.back().style != style)
            pieces.push_back({buffer.size(), 0, 0, style, Piece::Kind::word, true});
        else
            moveToBuffer(pieces.back());
        return pieces.back();
    }

    // Copies a word piece to the end of the buffer unless it is there: the last word in the
    // buffer always ends it, as only the last piece grows.
    void moveToBuffer(Piece& piece)
    {
        if (piece.inBuffer)
            return;
        size_t offset = buffer.size();
        buffer += textOf(piece);
        piece.offset = offset;
        piece.inBuffer = true;
    }

    void addCodePoint(char32_t codePoint, uint16_t style)
    {
        if (isControl(codePoint))
            codePoint = kReplacementCharacter;
        Piece& piece = bufferWordPiece(style);
        size_t before = buffer.size();
        if (isHiddenFormatCharacter(codePoint))
        {
            appendCodePointName(buffer, codePoint);
            piece.length += buffer.size() - before;
            piece.width += buffer.size() - before;
            return;
        }
        appendUtf8(buffer, codePoint);
        piece.length += buffer.size() - before;
        piece.width += static_cast<size_t>(codePointWidth(codePoint));
    }

    // Adds untrusted text: whitespace separates words (collapsed unless `keepSpaces`), control
    // characters and invalid bytes become U+FFFD. A word of the input that needs no replacement
    // is not copied; others are copied in runs between the replaced characters.
    void addText(std::string_view raw, uint16_t style, bool keepSpaces)
    {
        bool inInput = within(input, raw);
        const char* p = raw.data();
        const char* const end = p + raw.size();
        const char* const readableEnd = inInput ? input.data() + input.size() + kInputPadding : end;
        while (p != end)
        {
            if (isSpace(*p))
            {
                const char* spaces = p;
                do
                    ++p;
                while (p != end && isSpace(*p));
                if (!keepSpaces)
                    addSpace(style, true); // the others would do nothing
                else
                    for (; spaces != p; ++spaces)
                        addSpace(style, false);
                continue;
            }
            // Most words are printable ASCII: they take a column a byte.
            const char* word = p;
            size_t visible = visibleAsciiPrefix(p, end, readableEnd);
            p += visible;
            if (inInput && (p == end || isSpace(*p)))
                addInputWord(std::string_view(word, visible), visible, style);
            else
                p = addWord(word, end, style, inInput, readableEnd);
        }
    }

    // Adds the word at `word`, whatever its characters, and returns its end.
    const char* addWord(const char* word, const char* end, uint16_t style, bool inInput, const char* readableEnd)
    {
        std::string_view raw(word, static_cast<size_t>(end - word));
        // The word up to its end or its first character to replace.
        size_t position = 0;
        size_t width = 0;
        bool verbatim = true;
        while (position < raw.size())
        {
            size_t visible = visibleAsciiPrefix(raw.data() + position, end, readableEnd);
            position += visible;
            width += visible;
            if (position == raw.size() || isSpace(raw[position]))
                break;
            size_t at = position;
            char32_t codePoint = nextCodePoint(raw, &position);
            if (codePoint == kReplacementCharacter || isControl(codePoint) || isHiddenFormatCharacter(codePoint))
            {
                position = at;
                verbatim = false;
                break;
            }
            width += static_cast<size_t>(codePointWidth(codePoint));
        }
        if (verbatim && inInput)
        {
            addInputWord(raw.substr(0, position), width, style);
            return word + position;
        }
        Piece& piece = bufferWordPiece(style);
        size_t before = buffer.size();
        size_t run = 0; // start of the bytes not yet copied
        while (position < raw.size())
        {
            unsigned char byte = static_cast<unsigned char>(raw[position]);
            if (byte > 0x20 && byte < 0x7F)
            {
                ++width;
                ++position;
                continue;
            }
            if (isSpace(static_cast<char>(byte)))
                break;
            size_t at = position;
            char32_t codePoint = nextCodePoint(raw, &position);
            if (codePoint == kReplacementCharacter || isControl(codePoint))
            {
                buffer.append(raw.data() + run, at - run);
                appendUtf8(buffer, kReplacementCharacter);
                run = position;
                width += 1;
            }
            else if (isHiddenFormatCharacter(codePoint))
            {
                buffer.append(raw.data() + run, at - run);
                const size_t named = buffer.size();
                appendCodePointName(buffer, codePoint);
                run = position;
                width += buffer.size() - named;
            }
            else
            {
                width += static_cast<size_t>(codePointWidth(codePoint));
            }
        }
        buffer.append(raw.data() + run, position - run);
        piece.length += buffer.size() - before;
        piece.width += width;
        return word + position;
    }

    // Columns the content takes on one line (the widest line when it holds hard breaks).
    size_t naturalWidth() const
    {
        size_t widest = 0;
        size_t line = 0;
        for (const Piece& piece : pieces)
        {
            if (piece.kind == Piece::Kind::lineBreak)
                line = 0;
            else
                line += piece.width;
            widest = std::max(widest, line);
        }
        return widest;
    }
};

// Wrapped lines, all in one buffer: wrapping allocates nothing once the buffer has grown.
struct WrappedLines
{
    struct Line
    {
        size_t begin;
        size_t end;
        size_t width;
    };
    std::string text;
    std::vector<Line> lines;

    void clear()
    {
        text.clear();
        lines.clear();
    }
    std::string_view textOf(const Line& line) const
    {
        return std::string_view(text).substr(line.begin, line.end - line.begin);
    }
};

// Builds output lines from styled fragments, switching styles only where they change.
// Fragments that follow each other in memory (words of the input and the single spaces between
// them) are copied together.
class LineBuilder
{
public:
    LineBuilder(bool plain, WrappedLines* out) : m_plain(plain), m_out(out), m_begin(out->text.size()) {}

    bool hasContent() const { return m_hasContent; }
    size_t width() const { return m_width; }

    void append(std::string_view text, size_t width, uint16_t style)
    {
        setStyle(style);
        if (text.data() != m_runEnd)
        {
            copyRun();
            m_runBegin = text.data();
        }
        m_runEnd = text.data() + text.size();
        m_width += width;
        m_hasContent = true;
    }

    void appendSpaces(size_t count, uint16_t style)
    {
        setStyle(style);
        // The byte after a run is readable: the input is padded, the buffer ends with a NUL.
        if (count == 1 && m_runEnd != m_runBegin && *m_runEnd == ' ')
        {
            ++m_runEnd;
        }
        else
        {
            copyRun();
            m_out->text.append(count, ' ');
        }
        m_width += count;
        m_hasContent = true;
    }

    void finish()
    {
        copyRun();
        if (!m_plain && m_style != 0)
            appendSgr(m_out->text, 0);
        m_out->lines.push_back({m_begin, m_out->text.size(), m_width});
        m_begin = m_out->text.size();
        m_width = 0;
        m_style = 0;
        m_hasContent = false;
    }

private:
    void setStyle(uint16_t style)
    {
        if (!m_plain && style != m_style)
        {
            copyRun();
            appendSgr(m_out->text, style);
            m_style = style;
        }
    }

    void copyRun()
    {
        m_out->text.append(m_runBegin, static_cast<size_t>(m_runEnd - m_runBegin));
        m_runBegin = m_runEnd;
    }

    bool m_plain;
    WrappedLines* m_out;
    size_t m_begin;
    const char* m_runBegin = nullptr; // bytes appended but not yet copied
    const char* m_runEnd = nullptr;
    size_t m_width = 0;
    uint16_t m_style = 0;
    bool m_hasContent = false;
};

// Greedy wrapping: words go on the line while they fit; a word longer than a whole line is cut
// between characters. Spaces at the ends of lines are dropped.
void wrapInline(const Inline& content, size_t width, bool plain, WrappedLines* lines)
{
    LineBuilder line(plain, lines);
    const Piece* pendingSpace = nullptr;
    const Piece* piece = content.pieces.data();
    const Piece* const last = piece + content.pieces.size();
    while (piece != last)
    {
        if (piece->kind == Piece::Kind::lineBreak)
        {
            line.finish();
            pendingSpace = nullptr;
            ++piece;
            continue;
        }
        if (piece->kind == Piece::Kind::space)
        {
            if (line.hasContent())
                pendingSpace = piece;
            ++piece;
            continue;
        }
        // A word: the word pieces up to the next space or line break.
        const Piece* end = piece + 1;
        size_t wordWidth = piece->width;
        while (end != last && end->kind == Piece::Kind::word)
            wordWidth += (end++)->width;
        size_t spaceWidth = pendingSpace ? pendingSpace->width : 0;
        if (line.hasContent() && line.width() + spaceWidth + wordWidth <= width)
        {
            line.appendSpaces(pendingSpace->length, pendingSpace->style);
        }
        else if (wordWidth <= width)
        {
            if (line.hasContent())
                line.finish();
        }
        else
        {
            // Too long for any line: fill what is left of this one, then cut between characters.
            if (line.hasContent() && line.width() + spaceWidth + 1 < width)
                line.appendSpaces(pendingSpace->length, pendingSpace->style);
            else if (line.hasContent())
                line.finish();
            for (; piece != end; ++piece)
            {
                std::string_view text = content.textOf(*piece);
                size_t position = 0;
                while (position < text.size())
                {
                    size_t start = position;
                    size_t columns = static_cast<size_t>(codePointWidth(nextCodePoint(text, &position)));
                    if (line.hasContent() && line.width() + columns > width)
                        line.finish();
                    line.append(text.substr(start, position - start), columns, piece->style);
                }
            }
            pendingSpace = nullptr;
            continue;
        }
        for (; piece != end; ++piece)
            line.append(content.textOf(*piece), piece->width, piece->style);
        pendingSpace = nullptr;
    }
    if (line.hasContent())
        line.finish();
}

struct Container
{
    enum class Kind
    {
        quote,
        list,
        item,
    };
    explicit Container(Kind kind) : kind(kind) {}

    Kind kind;
    bool tight = false;      // list, item: the list is tight (no blank lines between items)
    unsigned nextNumber = 0; // ordered list: the number of the next item; 0 for bullets
    std::string marker;      // item: what its first line starts with
    size_t markerWidth = 0;
    bool markerPending = false; // item: its first line is still to come
    size_t linesBefore = 0;     // lines written before the container opened
};

// The table being read. The cells of all rows are kept in one list whose buffers outlive the
// table, so the next table's cells reuse them.
struct Table
{
    struct Row
    {
        bool header = false;
        size_t firstCell = 0;
        size_t cellCount = 0;
    };
    std::vector<MD_ALIGN> align;
    std::vector<Row> rows;

    void clear()
    {
        align.clear();
        rows.clear();
        m_cellsUsed = 0;
    }

    void addRow(bool header) { rows.push_back({header, m_cellsUsed, 0}); }

    // A new, empty cell at the end of the last row.
    void addCell(std::string_view input)
    {
        if (m_cellsUsed == m_cells.size())
            m_cells.emplace_back();
        m_cells[m_cellsUsed].clear();
        m_cells[m_cellsUsed++].input = input;
        ++rows.back().cellCount;
    }

    std::span<const Inline> cells(const Row& row) const
    {
        return std::span<const Inline>(m_cells).subspan(row.firstCell, row.cellCount);
    }

    // The cell being filled: the last one, when the last row has one.
    Inline* lastCell() { return !rows.empty() && rows.back().cellCount > 0 ? &m_cells[m_cellsUsed - 1] : nullptr; }

private:
    std::vector<Inline> m_cells;
    size_t m_cellsUsed = 0;
};

struct LinkStart
{
    size_t firstPiece;
    std::string target;
};

class Renderer
{
public:
    Renderer(bool plain, int width, std::string* out)
        : m_plain(plain),
          m_width(width > 0 ? static_cast<size_t>(width) : kDefaultWidth),
          m_out(out)
    {
    }

    bool render(std::string_view markdown)
    {
        if (markdown.size() > std::numeric_limits<MD_SIZE>::max())
            return false;
        MD_PARSER parser{};
        parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
        parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
            return guarded(self, [&](Renderer& r) { r.enterBlock(type, detail); });
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
            return guarded(self, [&](Renderer& r) { r.leaveBlock(type, detail); });
        };
        parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
            return guarded(self, [&](Renderer& r) { r.enterSpan(type, detail); });
        };
        parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
            return guarded(self, [&](Renderer& r) { r.leaveSpan(type); });
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
            return guarded(self, [&](Renderer& r) { r.addText(type, r.clip(text, size)); });
        };
        // md4c 0.4.8 reads a little past the end of its input: padding makes what it finds there
        // ours and always the same.
        std::string padded;
        padded.reserve(markdown.size() + kInputPadding);
        padded.append(markdown);
        padded.append(kInputPadding, '\0');
        m_input = std::string_view(padded).substr(0, markdown.size());
        m_inline.input = m_input;
        return md_parse(m_input.data(), static_cast<MD_SIZE>(m_input.size()), &parser, this) == 0;
    }

private:
    // Text that md4c reports as starting in the input ends there too: it has been seen to report
    // a run a byte or two past the end. Text outside the input (md4c's own strings) is kept.
    std::string_view clip(const char* text, size_t size) const
    {
        const char* begin = m_input.data();
        const char* end = begin + m_input.size();
        if (text >= begin && text < end && size > static_cast<size_t>(end - text))
            size = static_cast<size_t>(end - text);
        return std::string_view(text, size);
    }

    // md4c is C: an exception must not unwind through it. Every handler also takes events as
    // they come: md4c 0.4.8 can report the end of a link it never opened.
    template <typename Action> static int guarded(void* self, Action action)
    {
        try
        {
            action(*static_cast<Renderer*>(self));
            return 0;
        }
        catch (const std::bad_alloc&)
        {
            return -1;
        }
    }

    // --- Lines and their prefixes ---

    // Walks the containers that are drawn: all of them up to kMaxVisibleDepth; deeper, the
    // outermost ones and the innermost, so the deepest text still shows its own marker.
    template <typename Visit> void forVisibleContainers(Visit visit)
    {
        size_t limit = m_drawnContainers <= kMaxVisibleDepth ? kMaxVisibleDepth : kMaxVisibleDepth - 1;
        size_t visited = 0;
        for (Container& container : m_containers)
        {
            if (visited == limit)
                break;
            if (container.kind == Container::Kind::list)
                continue;
            visit(container);
            ++visited;
        }
        if (m_drawnContainers > kMaxVisibleDepth)
        {
            auto innermost = m_containers.rbegin();
            if (innermost->kind == Container::Kind::list)
                ++innermost;
            visit(*innermost);
        }
    }

    void pushContainer(Container container)
    {
        if (container.kind != Container::Kind::list)
            ++m_drawnContainers;
        container.linesBefore = m_lineCount;
        m_containers.push_back(std::move(container));
    }

    void popContainer()
    {
        if (m_containers.empty())
            return;
        if (m_containers.back().kind != Container::Kind::list)
            --m_drawnContainers;
        m_containers.pop_back();
    }

    size_t contentWidth()
    {
        size_t prefix = 0;
        forVisibleContainers([&](Container& c) { prefix += c.kind == Container::Kind::quote ? 2 : c.markerWidth; });
        size_t floor = std::max<size_t>(1, std::min(kMinimumContentWidth, m_width / 2));
        return m_width >= prefix + floor ? m_width - prefix : floor;
    }

    void appendPrefix(bool showMarkers)
    {
        forVisibleContainers([&](Container& c) {
            if (c.kind == Container::Kind::quote)
            {
                *m_out += m_plain ? "| " : "\x1b[0;90m\xe2\x94\x82\x1b[0m ";
            }
            else if (showMarkers && c.markerPending)
            {
                *m_out += c.marker;
                c.markerPending = false;
            }
            else
            {
                m_out->append(c.markerWidth, ' ');
            }
        });
    }

    void startLine(bool showMarkers)
    {
        if (m_lineCount > 0)
            *m_out += '\n';
        ++m_lineCount;
        appendPrefix(showMarkers);
    }

    void endLine()
    {
        size_t end = m_out->find_last_not_of(' ');
        m_out->resize(end == std::string::npos ? 0 : end + 1);
    }

    // Writes the empty line that sets off the next block, with the prefix of the containers open
    // now: a quote that starts after a paragraph has no bar on the line between them.
    void emitPendingBlank()
    {
        if (m_blankPending && m_lineCount > 0)
        {
            startLine(false);
            endLine();
        }
        m_blankPending = false;
    }

    void emitLine(std::string_view content)
    {
        emitPendingBlank();
        startLine(true);
        *m_out += content;
        endLine();
    }

    // A block has ended: the next one is set off by an empty line, except between the parts
    // of an item of a tight list.
    void blockEnded()
    {
        m_blankPending =
            !(!m_containers.empty() && m_containers.back().kind == Container::Kind::item && m_containers.back().tight);
    }

    void flushInline()
    {
        if (m_inline.empty())
            return;
        m_wrapped.clear();
        wrapInline(m_inline, contentWidth(), m_plain, &m_wrapped);
        for (const WrappedLines::Line& line : m_wrapped.lines)
            emitLine(m_wrapped.textOf(line));
        m_inline.clear();
    }

    // --- Blocks ---

    void enterBlock(MD_BLOCKTYPE type, void* detail)
    {
        if (type != MD_BLOCK_DOC)
            flushInline();
        if (type == MD_BLOCK_QUOTE || type == MD_BLOCK_UL || type == MD_BLOCK_OL)
            emitPendingBlank();
        switch (type)
        {
        case MD_BLOCK_QUOTE:
            pushContainer(Container(Container::Kind::quote));
            break;
        case MD_BLOCK_UL:
        {
            Container list(Container::Kind::list);
            list.tight = static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0;
            pushContainer(std::move(list));
            ++m_listDepth;
            break;
        }
        case MD_BLOCK_OL:
        {
            auto* ordered = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
            Container list(Container::Kind::list);
            list.tight = ordered->is_tight != 0;
            list.nextNumber = ordered->start;
            pushContainer(std::move(list));
            ++m_listDepth;
            break;
        }
        case MD_BLOCK_LI:
            enterItem(static_cast<MD_BLOCK_LI_DETAIL*>(detail));
            break;
        case MD_BLOCK_H:
        {
            unsigned level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
            m_baseStyle = kBold | kHeadingColour | (level == 1 ? kUnderline : 0);
            break;
        }
        case MD_BLOCK_CODE:
        case MD_BLOCK_HTML:
            m_inCode = true;
            m_code.clear();
            break;
        case MD_BLOCK_TABLE:
            m_table.clear();
            break;
        case MD_BLOCK_THEAD:
            m_tableHead = true;
            break;
        case MD_BLOCK_TR:
            m_table.addRow(m_tableHead);
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            if (m_table.rows.empty())
                m_table.addRow(m_tableHead);
            m_table.addCell(m_input);
            if (m_table.rows.size() == 1)
                m_table.align.push_back(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align);
            m_inCell = true;
            m_baseStyle = m_tableHead ? kBold : 0;
            break;
        default:
            break;
        }
    }

    void enterItem(const MD_BLOCK_LI_DETAIL* detail)
    {
        Container item(Container::Kind::item);
        Container* list = m_containers.empty() ? nullptr : &m_containers.back();
        if (list && list->kind == Container::Kind::list)
        {
            item.tight = list->tight;
            if (list->nextNumber != 0)
                item.marker = std::to_string(list->nextNumber++) + ". ";
        }
        if (item.marker.empty())
        {
            static constexpr const char* kBullets[] = {"\xe2\x80\xa2 ", "\xe2\x97\xa6 ", "\xe2\x96\xaa "};
            item.marker = m_plain ? "- " : kBullets[(m_listDepth == 0 ? 0 : m_listDepth - 1) % 3];
        }
        if (detail->is_task)
            item.marker += detail->task_mark == ' ' ? "[ ] " : "[x] ";
        item.markerWidth = displayWidth(item.marker);
        item.markerPending = true;
        pushContainer(std::move(item));
    }

    void leaveBlock(MD_BLOCKTYPE type, void* detail)
    {
        (void)detail;
        switch (type)
        {
        case MD_BLOCK_P:
        case MD_BLOCK_H:
            flushInline();
            m_baseStyle = 0;
            blockEnded();
            break;
        case MD_BLOCK_QUOTE:
            flushInline();
            popContainer();
            blockEnded();
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            popContainer();
            m_listDepth -= m_listDepth > 0;
            blockEnded();
            break;
        case MD_BLOCK_LI:
            flushInline();
            if (!m_containers.empty() && m_containers.back().linesBefore == m_lineCount)
                emitLine(""); // an empty item still shows its marker
            popContainer();
            break;
        case MD_BLOCK_HR:
            emitRule();
            break;
        case MD_BLOCK_CODE:
        case MD_BLOCK_HTML:
            emitCode();
            break;
        case MD_BLOCK_THEAD:
            m_tableHead = false;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            m_inCell = false;
            m_baseStyle = 0;
            break;
        case MD_BLOCK_TABLE:
            emitTable();
            break;
        default:
            break;
        }
    }

    void emitRule()
    {
        size_t width = contentWidth();
        std::string rule;
        if (m_plain)
        {
            rule.assign(width, '-');
        }
        else
        {
            appendSgr(rule, kGrey);
            appendRepeated(rule, "\xe2\x94\x80", width);
            appendSgr(rule, 0);
        }
        emitLine(rule);
        blockEnded();
    }

    void emitCode()
    {
        m_inCode = false;
        std::string_view code = m_code;
        if (!code.empty() && code.back() == '\n')
            code.remove_suffix(1);
        std::string line;
        size_t start = 0;
        while (start <= code.size())
        {
            size_t end = code.find('\n', start);
            if (end == std::string_view::npos)
                end = code.size();
            line.assign(kCodeIndent, ' ');
            if (!m_plain)
                appendSgr(line, kCodeColour);
            appendCodeLine(line, code.substr(start, end - start));
            if (!m_plain)
                appendSgr(line, 0);
            emitLine(line);
            start = end + 1;
        }
        m_code.clear();
        blockEnded();
    }

    // Column widths: as wide as the widest cell when the table fits, else every column is capped
    // at the largest width that makes it fit (narrow columns keep their width).
    std::vector<size_t> columnWidths(size_t columns, size_t separators)
    {
        std::vector<size_t> natural(columns, 1);
        for (const Table::Row& row : m_table.rows)
        {
            std::span<const Inline> cells = m_table.cells(row);
            for (size_t c = 0; c < cells.size(); ++c)
                natural[c] = std::max(natural[c], cells[c].naturalWidth());
        }
        size_t available = contentWidth();
        available = available > separators ? available - separators : 0;
        auto total = [&](size_t cap) {
            size_t sum = 0;
            for (size_t width : natural)
                sum += std::min(width, cap);
            return sum;
        };
        size_t widest = *std::max_element(natural.begin(), natural.end());
        if (total(widest) <= available)
            return natural;
        size_t low = kMinimumColumnWidth;
        size_t high = widest;
        while (low < high)
        {
            size_t middle = low + (high - low + 1) / 2;
            if (total(middle) <= available)
                low = middle;
            else
                high = middle - 1;
        }
        std::vector<size_t> widths(columns);
        for (size_t c = 0; c < columns; ++c)
            widths[c] = std::min(natural[c], low);
        return widths;
    }

    void emitTable()
    {
        size_t columns = m_table.align.size();
        for (const Table::Row& row : m_table.rows)
            columns = std::max(columns, row.cellCount);
        if (columns == 0)
            return;
        m_table.align.resize(columns, MD_ALIGN_DEFAULT);
        const std::string_view separator = m_plain ? " | " : " \x1b[0;90m\xe2\x94\x82\x1b[0m ";
        std::vector<size_t> widths = columnWidths(columns, 3 * (columns - 1));

        std::vector<WrappedLines>& cellLines = m_cellLines;
        if (cellLines.size() < columns)
            cellLines.resize(columns);
        std::string& text = m_wrapped.text;
        for (size_t r = 0; r < m_table.rows.size(); ++r)
        {
            const Table::Row& row = m_table.rows[r];
            std::span<const Inline> cells = m_table.cells(row);
            size_t height = 1;
            for (size_t c = 0; c < columns; ++c)
            {
                cellLines[c].clear();
                if (c < cells.size())
                    wrapInline(cells[c], widths[c], m_plain, &cellLines[c]);
                height = std::max(height, cellLines[c].lines.size());
            }
            for (size_t l = 0; l < height; ++l)
            {
                text.clear();
                for (size_t c = 0; c < columns; ++c)
                {
                    if (c > 0)
                        text += separator;
                    const WrappedLines::Line* cell = l < cellLines[c].lines.size() ? &cellLines[c].lines[l] : nullptr;
                    size_t space = widths[c] - std::min(widths[c], cell ? cell->width : 0);
                    size_t before = m_table.align[c] == MD_ALIGN_RIGHT    ? space
                                    : m_table.align[c] == MD_ALIGN_CENTER ? space / 2
                                                                          : 0;
                    text.append(before, ' ');
                    if (cell)
                        text += cellLines[c].textOf(*cell);
                    text.append(space - before, ' ');
                }
                emitLine(text);
            }
            bool lastHeaderRow = row.header && (r + 1 == m_table.rows.size() || !m_table.rows[r + 1].header);
            if (lastHeaderRow)
                emitLine(tableRule(widths));
        }
        m_table.clear();
        blockEnded();
    }

    std::string tableRule(const std::vector<size_t>& widths)
    {
        std::string rule;
        if (!m_plain)
            appendSgr(rule, kGrey);
        for (size_t c = 0; c < widths.size(); ++c)
        {
            if (c > 0)
                rule += m_plain ? "-+-" : "\xe2\x94\x80\xe2\x94\xbc\xe2\x94\x80";
            appendRepeated(rule, m_plain ? "-" : "\xe2\x94\x80", widths[c]);
        }
        if (!m_plain)
            appendSgr(rule, 0);
        return rule;
    }

    // --- Spans and text ---

    Inline& target()
    {
        Inline* cell = m_inCell ? m_table.lastCell() : nullptr;
        return cell ? *cell : m_inline;
    }

    uint16_t style() const
    {
        uint16_t style = m_baseStyle;
        if (m_emphasis > 0)
            style |= kItalic;
        if (m_strong > 0)
            style |= kBold;
        if (m_strike > 0)
            style |= kStrike;
        if (m_codeSpan > 0)
            style |= kCodeColour;
        if (!m_links.empty())
            style |= kUnderline;
        return style;
    }

    // Untrusted attribute text (a link target) with its entities decoded and controls replaced.
    std::string attributeText(const MD_ATTRIBUTE& attribute) const
    {
        Inline decoded;
        for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i)
        {
            std::string_view part = clip(attribute.text + attribute.substr_offsets[i],
                                         attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
            char32_t codePoint;
            if (attribute.substr_types[i] == MD_TEXT_NULLCHAR)
                decoded.addCodePoint(kReplacementCharacter, 0);
            else if (attribute.substr_types[i] == MD_TEXT_ENTITY && decodeEntity(part, &codePoint))
                decoded.addCodePoint(codePoint, 0);
            else
                decoded.addText(part, 0, true);
        }
        std::string text;
        decoded.appendText(text);
        return text;
    }

    void enterSpan(MD_SPANTYPE type, void* detail)
    {
        switch (type)
        {
        case MD_SPAN_EM:
            ++m_emphasis;
            break;
        case MD_SPAN_STRONG:
            ++m_strong;
            break;
        case MD_SPAN_DEL:
            ++m_strike;
            break;
        case MD_SPAN_CODE:
            ++m_codeSpan;
            break;
        case MD_SPAN_A:
            m_links.push_back({target().pieces.size(), attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href)});
            break;
        case MD_SPAN_IMG:
            m_links.push_back({target().pieces.size(), attributeText(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src)});
            break;
        default:
            break;
        }
    }

    void leaveSpan(MD_SPANTYPE type)
    {
        switch (type)
        {
        case MD_SPAN_EM:
            m_emphasis -= m_emphasis > 0;
            break;
        case MD_SPAN_STRONG:
            m_strong -= m_strong > 0;
            break;
        case MD_SPAN_DEL:
            m_strike -= m_strike > 0;
            break;
        case MD_SPAN_CODE:
            m_codeSpan -= m_codeSpan > 0;
            break;
        case MD_SPAN_A:
        case MD_SPAN_IMG:
            leaveLink();
            break;
        default:
            break;
        }
    }

    // Shows the target after the link text unless the text already is the target, as in
    // autolinks.
    void leaveLink()
    {
        if (m_links.empty())
            return;
        LinkStart link = std::move(m_links.back());
        m_links.pop_back();
        if (link.target.empty())
            return;
        Inline& content = target();
        std::string shown;
        content.appendText(shown, link.firstPiece);
        for (std::string_view scheme : {"", "http://", "https://", "mailto:"})
            if (link.target.size() == scheme.size() + shown.size() && link.target.starts_with(scheme) &&
                link.target.ends_with(shown))
                return;
        content.addSpace(style(), true);
        content.addText("(", m_baseStyle | kGrey, false);
        content.addText(link.target, m_baseStyle | kGrey, false);
        content.addText(")", m_baseStyle | kGrey, false);
    }

    void addText(MD_TEXTTYPE type, std::string_view text)
    {
        if (m_inCode)
        {
            m_code += text;
            return;
        }
        Inline& content = target();
        switch (type)
        {
        case MD_TEXT_NULLCHAR:
            content.addCodePoint(kReplacementCharacter, style());
            break;
        case MD_TEXT_BR:
            content.addLineBreak();
            break;
        case MD_TEXT_SOFTBR:
            content.addSpace(style(), true);
            break;
        case MD_TEXT_ENTITY:
        {
            char32_t codePoint;
            if (!decodeEntity(text, &codePoint))
                content.addText(text, style(), false);
            else if (codePoint == ' ')
                content.addSpace(style(), true);
            else
                content.addCodePoint(codePoint, style());
            break;
        }
        case MD_TEXT_CODE:
            content.addText(text, style(), true);
            break;
        default:
            content.addText(text, style(), false);
            break;
        }
    }

    bool m_plain;
    std::string_view m_input;
    size_t m_width;
    std::string* m_out;
    size_t m_lineCount = 0;
    bool m_blankPending = false;

    std::vector<Container> m_containers;
    size_t m_drawnContainers = 0; // quotes and items, the containers that add to the prefix
    size_t m_listDepth = 0;

    Inline m_inline;
    WrappedLines m_wrapped; // a paragraph's lines, or a table's line while it is built
    std::vector<WrappedLines> m_cellLines;
    uint16_t m_baseStyle = 0;
    int m_emphasis = 0;
    int m_strong = 0;
    int m_strike = 0;
    int m_codeSpan = 0;
    std::vector<LinkStart> m_links;

    bool m_inCode = false;
    std::string m_code;

    Table m_table;
    bool m_tableHead = false;
    bool m_inCell = false;
};

bool render(std::string_view markdown, int width, bool plain, std::string* out)
{
    out->clear();
    Renderer renderer(plain, width, out);
    if (renderer.render(markdown))
        return true;
    out->clear();
    return false;
}

} // namespace

bool markdownToTerminal(std::string_view markdown, int width, std::string* out)
{
    return render(markdown, width, false, out);
}

bool markdownToPlainText(std::string_view markdown, int width, std::string* out)
{
    return render(markdown, width, true, out);
}
