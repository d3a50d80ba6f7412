// SPDX-License-Identifier: Apache-2.0
// Request bodies written as JSON text straight from the caller's strings: runs between escapes
// copied whole, UTF-8 checked on the way, the room for the whole body taken once.
#include "transport/request_body.h"

#include <algorithm>
#include <cstring>

namespace {

// The length of the valid UTF-8 sequence that starts at `p` (which holds a byte >= 0x80), or 0.
size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end)
{
    const unsigned char lead = p[0];
    size_t length;
    unsigned char low = 0x80;  // the range of the second byte, narrowed against overlong
    unsigned char high = 0xbf; // forms, surrogates and code points above U+10FFFF
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    }
    else
        return 0;
    if (static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
    {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    }
    return length;
}

// What one byte below 0x80 becomes: 0 as it is, else the length of its escape.
struct EscapeTable
{
    unsigned char size[128];
    constexpr EscapeTable() : size()
    {
        for (int c = 0; c < 0x20; ++c)
            size[c] = 6;
        for (const unsigned char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'})
            size[c] = 2;
    }
};
constexpr EscapeTable kEscapes;

// Writes the escape of the byte `c` (one with a non-zero size in kEscapes) at `out`.
char* writeEscape(char* out, unsigned char c)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    *out++ = '\\';
    switch (c)
    {
    case '\b':
        *out++ = 'b';
        break;
    case '\f':
        *out++ = 'f';
        break;
    case '\n':
        *out++ = 'n';
        break;
    case '\r':
        *out++ = 'r';
        break;
    case '\t':
        *out++ = 't';
        break;
    case '"':
    case '\\':
        *out++ = static_cast<char>(c);
        break;
    default:
        std::memcpy(out, "u00", 3);
        out[3] = kHex[c >> 4];
        out[4] = kHex[c & 0xf];
        out += 5;
    }
    return out;
}

// Writes `text` (valid UTF-8) as a JSON string at `out`; returns the end.
char* writeJsonString(char* out, std::string_view text)
{
    *out++ = '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    const unsigned char* run = p;
    for (; p < end; ++p)
    {
        if (*p >= 0x80 || kEscapes.size[*p] == 0)
            continue;
        std::memcpy(out, run, p - run);
        out = writeEscape(out + (p - run), *p);
        run = p + 1;
    }
    std::memcpy(out, run, end - run);
    out += end - run;
    *out++ = '"';
    return out;
}

} // namespace

size_t jsonStringSize(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    size_t size = text.size() + 2;
    while (p < end)
    {
        if (*p < 0x80)
        {
            size += kEscapes.size[*p] == 0 ? 0 : kEscapes.size[*p] - 1;
            ++p;
            continue;
        }
        const size_t length = utf8SequenceLength(p, end);
        if (length == 0)
            return std::string::npos;
        p += length;
    }
    return size;
}

bool appendJsonString(std::string& out, std::string_view text)
{
    const size_t size = jsonStringSize(text);
    if (size == std::string::npos)
        return false;
    const size_t start = out.size();
    out.resize(start + size);
    writeJsonString(out.data() + start, text);
    return true;
}

JsonObjectBody& JsonObjectBody::text(const char* key, std::string_view value)
{
    m_members.push_back({key, Kind::Text, value});
    return *this;
}

JsonObjectBody& JsonObjectBody::textList(const char* key, const std::vector<std::string>& values)
{
    m_members.push_back({key, Kind::TextList, {}, &values});
    return *this;
}

JsonObjectBody& JsonObjectBody::flag(const char* key, bool value)
{
    m_members.push_back({key, Kind::Flag, {}, nullptr, value});
    return *this;
}

size_t JsonObjectBody::measure(const char** invalidKey) const
{
    size_t size = m_members.empty() ? 2 : 2 + (m_members.size() - 1) * 2;
    for (const Member& member : m_members)
    {
        size_t valueSize = 0;
        switch (member.kind)
        {
        case Kind::Text:
            valueSize = jsonStringSize(member.text);
            break;
        case Kind::TextList:
            valueSize = member.list->empty() ? 2 : 2 + (member.list->size() - 1) * 2;
            for (const std::string& item : *member.list)
            {
                const size_t itemSize = jsonStringSize(item);
                valueSize = itemSize == std::string::npos ? itemSize : valueSize + itemSize;
                if (itemSize == std::string::npos)
                    break;
            }
            break;
        case Kind::Flag:
            valueSize = member.flag ? 4 : 5;
            break;
        }
        const size_t keySize = jsonStringSize(member.key);
        if (valueSize == std::string::npos || keySize == std::string::npos)
        {
            *invalidKey = member.key;
            return std::string::npos;
        }
        size += keySize + 2 + valueSize;
    }
    return size;
}

bool JsonObjectBody::write(std::string* text, const char** invalidKey) const
{
    // The reader's text, read whole into room taken once.
    std::unique_ptr<RequestBody> whole = reader(invalidKey);
    if (!whole)
        return false;
    *text = whole->text();
    return true;
}

std::string RequestBody::text()
{
    std::string whole(size(), '\0');
    rewind();
    size_t got = 0;
    while (got < whole.size())
    {
        const size_t piece = read(whole.data() + got, whole.size() - got);
        if (piece == 0)
            break;
        got += piece;
    }
    whole.resize(got);
    rewind();
    return whole;
}

size_t TextBody::read(char* buffer, size_t room)
{
    const size_t piece = std::min(room, m_text.size() - m_offset);
    std::memcpy(buffer, m_text.data() + m_offset, piece);
    m_offset += piece;
    return piece;
}

// The object's text as a row of pieces: the short ones written out once (keys, punctuation,
// lists, flags), the members' texts escaped as they are read.
class JsonObjectBody::Reader final : public RequestBody
{
public:
    Reader(const JsonObjectBody& body, size_t size) : m_size(size)
    {
        // Pieces of the written-out text are kept as offsets until it is complete (it moves
        // while it grows).
        struct Planned
        {
            size_t start;
            size_t length;
            std::string_view text; // to escape, when not empty
        };
        std::vector<Planned> planned;
        size_t pieceStart = 0;
        auto cut = [&](std::string_view escaped) {
            planned.push_back({pieceStart, m_written.size() - pieceStart, {}});
            planned.push_back({0, 0, escaped});
            pieceStart = m_written.size();
        };
        m_written += '{';
        for (size_t i = 0; i < body.m_members.size(); ++i)
        {
            const Member& member = body.m_members[i];
            if (i > 0)
                m_written += ", ";
            appendJsonString(m_written, member.key);
            m_written += ": ";
            switch (member.kind)
            {
            case Kind::Text:
                m_written += '"';
                if (!member.text.empty())
                    cut(member.text);
                m_written += '"';
                break;
            case Kind::TextList:
                m_written += '[';
                for (size_t j = 0; j < member.list->size(); ++j)
                {
                    if (j > 0)
                        m_written += ", ";
                    appendJsonString(m_written, (*member.list)[j]);
                }
                m_written += ']';
                break;
            case Kind::Flag:
                m_written += member.flag ? "true" : "false";
                break;
            }
        }
        m_written += '}';
        planned.push_back({pieceStart, m_written.size() - pieceStart, {}});
        for (const Planned& piece : planned)
        {
            if (!piece.text.empty())
                m_pieces.push_back({piece.text, true});
            else if (piece.length > 0)
                m_pieces.push_back({std::string_view(m_written).substr(piece.start, piece.length), false});
        }
    }

    size_t size() const override { return m_size; }

    void rewind() override
    {
        m_piece = 0;
        m_offset = 0;
        m_pendingStart = m_pendingEnd = 0;
    }

    size_t read(char* buffer, size_t room) override
    {
        size_t written = 0;
        while (written < room)
        {
            // The rest of an escape that did not fit last time.
            if (m_pendingStart < m_pendingEnd)
            {
                const size_t piece = std::min(room - written, m_pendingEnd - m_pendingStart);
                std::memcpy(buffer + written, m_pending + m_pendingStart, piece);
                written += piece;
                m_pendingStart += piece;
                continue;
            }
            if (m_piece == m_pieces.size())
                break;
            const Piece& piece = m_pieces[m_piece];
            if (piece.escaped)
                written += readEscaped(piece.text, buffer + written, room - written);
            else
            {
                const size_t length = std::min(room - written, piece.text.size() - m_offset);
                std::memcpy(buffer + written, piece.text.data() + m_offset, length);
                written += length;
                m_offset += length;
            }
            if (m_offset == piece.text.size())
            {
                ++m_piece;
                m_offset = 0;
            }
        }
        return written;
    }

private:
    struct Piece
    {
        std::string_view text;
        bool escaped;
    };

    // Copies runs without escapes whole; an escape that does not fit waits in m_pending.
    size_t readEscaped(std::string_view text, char* out, size_t room)
    {
        const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
        const unsigned char* p = begin + m_offset;
        const unsigned char* const end = begin + text.size();
        size_t written = 0;
        while (written < room && p < end)
        {
            const unsigned char* run = p;
            const unsigned char* const runEnd = p + std::min(static_cast<size_t>(end - p), room - written);
            while (p < runEnd && (*p >= 0x80 || kEscapes.size[*p] == 0))
                ++p;
            std::memcpy(out + written, run, p - run);
            written += p - run;
            if (p == runEnd)
                break;
            // An escape: whole when it fits, else its first bytes now and the rest next time.
            char escape[6];
            const size_t length = writeEscape(escape, *p++) - escape;
            const size_t now = std::min(length, room - written);
            std::memcpy(out + written, escape, now);
            written += now;
            std::memcpy(m_pending, escape + now, length - now);
            m_pendingStart = 0;
            m_pendingEnd = length - now;
        }
        m_offset = p - begin;
        return written;
    }

    size_t m_size;
    std::string m_written;
    std::vector<Piece> m_pieces;
    size_t m_piece = 0;
    size_t m_offset = 0;
    char m_pending[6] = {};
    size_t m_pendingStart = 0;
    size_t m_pendingEnd = 0;
};

std::unique_ptr<RequestBody> JsonObjectBody::reader(const char** invalidKey) const
{
    const size_t size = measure(invalidKey);
    if (size == std::string::npos)
        return nullptr;
    return std::make_unique<Reader>(*this, size);
}
