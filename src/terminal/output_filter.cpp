// SPDX-License-Identifier: Apache-2.0
// What of the server's output text (script and console output, results) may be written: in
// plain output no escape sequence, at a terminal only colours and text attributes.
#include "terminal/output_filter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char kEscape = 0x1b;
constexpr unsigned char kBell = 0x07;
constexpr unsigned char kCancel = 0x18;
constexpr unsigned char kSubstitute = 0x1a;
// The lead byte of U+0080 to U+00BF in UTF-8, the C1 controls among them.
constexpr char kC1Lead = '\xc2';

// The next byte at or after `from` that text cannot pass as it is: the escape character, a C1
// lead byte, and at a terminal NUL. memchr scans whose results are kept until passed, so that a
// long piece costs one pass of each.
class SpecialByteFinder
{
public:
    SpecialByteFinder(std::string_view text, bool findNul)
        : m_text(text),
          m_escape(find(static_cast<char>(kEscape), 0)),
          m_lead(find(kC1Lead, 0)),
          m_nul(findNul ? find('\0', 0) : text.size()),
          m_findNul(findNul)
    {
    }

    size_t next(size_t from)
    {
        if (m_escape < from)
            m_escape = find(static_cast<char>(kEscape), from);
        if (m_lead < from)
            m_lead = find(kC1Lead, from);
        if (m_nul < from && m_findNul)
            m_nul = find('\0', from);
        return std::min({m_escape, m_lead, m_nul});
    }

private:
    size_t find(char byte, size_t from) const
    {
        const void* found = std::memchr(m_text.data() + from, byte, m_text.size() - from);
        return found ? static_cast<size_t>(static_cast<const char*>(found) - m_text.data()) : m_text.size();
    }

    std::string_view m_text;
    size_t m_escape;
    size_t m_lead;
    size_t m_nul;
    bool m_findNul;
};

bool isByteBetween(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

} // namespace

std::string_view OutputFilter::filter(std::string_view piece, std::string& out, bool mayHoldControls)
{
    if (!mayHoldControls && m_state == State::Text)
        return piece;
    SpecialByteFinder finder(piece, m_mode == Mode::Terminal);
    if (m_state == State::Text && finder.next(0) == piece.size())
        return piece;
    out.clear();
    size_t i = 0;
    while (i < piece.size())
    {
        const auto byte = static_cast<unsigned char>(piece[i]);
        switch (m_state)
        {
        case State::Text:
        {
            const size_t special = finder.next(i);
            out.append(piece.data() + i, special - i);
            i = special;
            if (i == piece.size())
                break;
            if (static_cast<unsigned char>(piece[i]) == kEscape)
            {
                m_state = State::Escape;
                ++i;
                break;
            }
            if (piece[i] == '\0')
            {
                // A terminal shows nothing for it; the user sees that something was there.
                out += '?';
                ++i;
                break;
            }
            // A C1 lead byte: its character passes unless it is a C1 control. A lead byte
            // without its second byte becomes "?" too, so that removing a sequence can never
            // join it to a byte that makes a C1 control of it.
            const auto second = i + 1 < piece.size() ? static_cast<unsigned char>(piece[i + 1]) : 0;
            if (isByteBetween(second, 0xa0, 0xbf))
            {
                out.append(piece.data() + i, 2);
                i += 2;
                break;
            }
            out += '?';
            i += isByteBetween(second, 0x80, 0x9f) ? 2 : 1;
            break;
        }
        case State::Escape:
            readEscape(byte, i);
            break;
        case State::EscapeIntermediate:
            // Up to the final byte; anything else ends the sequence and is read as text.
            if (isByteBetween(byte, 0x20, 0x7e))
            {
                ++i;
                if (byte >= 0x30)
                    m_state = State::Text;
            }
            else
                m_state = State::Text;
            break;
        case State::ControlSequence:
            readControlSequence(byte, i, out);
            break;
        case State::ControlString:
            ++i;
            if (byte == kBell || byte == kCancel || byte == kSubstitute)
                m_state = State::Text;
            else if (byte == kEscape)
                m_state = State::ControlStringEscape;
            break;
        case State::ControlStringEscape:
            // ESC "\" (ST) ends the string; any other escape ends it and starts anew.
            if (byte == '\\')
            {
                ++i;
                m_state = State::Text;
            }
            else
                m_state = State::Escape;
            break;
        }
    }
    return out;
}

void OutputFilter::startControlSequence()
{
    m_state = State::ControlSequence;
    m_parameterLength = 0;
    m_selectsGraphics = true;
}

void OutputFilter::readEscape(unsigned char byte, size_t& i)
{
    if (m_mode == Mode::Plain)
    {
        // A control sequence, or a two-byte escape that takes whatever byte follows.
        m_state = byte == '[' ? State::ControlSequence : State::Text;
        ++i;
        return;
    }
    if (byte == '[')
        startControlSequence();
    else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_')
        m_state = State::ControlString;
    else if (byte == kEscape)
        m_state = State::Escape; // the first one is abandoned
    else if (isByteBetween(byte, 0x20, 0x2f))
        m_state = State::EscapeIntermediate;
    else if (isByteBetween(byte, 0x30, 0x7e))
        m_state = State::Text;
    else
    {
        // A control character or a byte of 128 and above: no sequence, the byte is text.
        m_state = State::Text;
        return;
    }
    ++i;
}

void OutputFilter::readControlSequence(unsigned char byte, size_t& i, std::string& out)
{
    if (m_mode == Mode::Plain)
    {
        // Everything up to the final byte goes; bytes of 128 and above do not end it.
        ++i;
        if (isByteBetween(byte, 64, 126))
            m_state = State::Text;
        return;
    }
    if (isByteBetween(byte, 0x30, 0x3f))
    {
        // Parameters: SGR has only digits and the separators ";" and ":".
        if ((byte <= '9' || byte == ';' || byte == ':') && m_parameterLength < kMaxParameters)
            m_parameters[m_parameterLength++] = static_cast<char>(byte);
        else
            m_selectsGraphics = false;
        ++i;
    }
    else if (isByteBetween(byte, 0x20, 0x2f))
    {
        m_selectsGraphics = false; // intermediate bytes
        ++i;
    }
    else if (isByteBetween(byte, 0x40, 0x7e))
    {
        if (byte == 'm' && m_selectsGraphics)
        {
            out += static_cast<char>(kEscape);
            out += '[';
            out.append(m_parameters, m_parameterLength);
            out += 'm';
        }
        m_state = State::Text;
        ++i;
    }
    else
        m_state = State::Text; // a control character or a byte of 128 and above: text
}
