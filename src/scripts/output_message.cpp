// SPDX-License-Identifier: Apache-2.0
// The script stream's most common message, {"type": "output", "data": "..."}, read without
// building a JSON value: streamed output then costs one pass over its bytes.
#include "scripts/output_message.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/text.h"

namespace {

bool isSpecialByte(unsigned char byte)
{
    return byte == '"' || byte == '\\' || byte < 0x20;
}

// The index of the first quote, backslash or control byte (below 0x20); `length` when there
// is none. Sixteen bytes a step where the processor has SSE2.
size_t findSpecialByte(const char* text, size_t length)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i highestControl = _mm_set1_epi8(0x1f);
    for (; i + 16 <= length; i += 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        // A byte is a control byte when the unsigned minimum with 0x1f leaves it unchanged.
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                          _mm_cmpeq_epi8(_mm_min_epu8(bytes, highestControl), bytes));
        if (int mask = _mm_movemask_epi8(hits); mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < length; ++i)
    {
        if (isSpecialByte(static_cast<unsigned char>(text[i])))
            return i;
    }
    return length;
}

class Reader
{
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    void skipSpace()
    {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }

    // The token after optional white space.
    bool take(std::string_view token)
    {
        skipSpace();
        if (m_text.substr(m_pos, token.size()) != token)
            return false;
        m_pos += token.size();
        return true;
    }

    bool atEnd()
    {
        skipSpace();
        return m_pos == m_text.size();
    }

    // A JSON string's contents after its opening quote, up to and including the closing one:
    // a view of the message when it holds nothing to decode, else decoded into `scratch`.
    bool readString(std::string& scratch, std::string_view& out)
    {
        // The usual case: nothing to decode before the closing quote.
        const char* start = m_text.data() + m_pos;
        const size_t length = findSpecialByte(start, m_text.size() - m_pos);
        if (m_pos + length < m_text.size() && start[length] == '"')
        {
            out = std::string_view(start, length);
            m_pos += length + 1;
            return true;
        }
        scratch.clear();
        if (!readStringBody(scratch))
            return false;
        out = scratch;
        return true;
    }

private:
    bool readStringBody(std::string& out)
    {
        while (m_pos < m_text.size())
        {
            // Plain runs are copied whole; only quotes, backslashes and control bytes stop them.
            const size_t run = m_pos + findSpecialByte(m_text.data() + m_pos, m_text.size() - m_pos);
            out.append(m_text.data() + m_pos, run - m_pos);
            m_pos = run;
            if (m_pos == m_text.size())
                return false;
            char c = m_text[m_pos++];
            if (c == '"')
                return true;
            if (c != '\\' || !readEscape(out))
                return false;
        }
        return false;
    }

    bool readEscape(std::string& out)
    {
        if (m_pos >= m_text.size())
            return false;
        char c = m_text[m_pos++];
        switch (c)
        {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        uint32_t code = 0;
        if (!readHex4(code) || (code >= 0xDC00 && code <= 0xDFFF))
            return false;
        if (code >= 0xD800 && code <= 0xDBFF)
        {
            uint32_t low = 0;
            if (m_text.substr(m_pos, 2) != "\\u")
                return false;
            m_pos += 2;
            if (!readHex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, static_cast<char32_t>(code));
        return true;
    }

    bool readHex4(uint32_t& value)
    {
        if (m_text.size() - m_pos < 4)
            return false;
        for (int i = 0; i < 4; ++i)
        {
            char c = m_text[m_pos++];
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<uint32_t>(c - 'A' + 10);
            else
                return false;
            value = value * 16 + digit;
        }
        return true;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

} // namespace

bool decodeOutputMessage(std::string_view message, std::string& scratch, std::string_view& data)
{
    Reader reader(message);
    return reader.take("{") && reader.take("\"type\"") && reader.take(":") && reader.take("\"output\"") &&
           reader.take(",") && reader.take("\"data\"") && reader.take(":") && reader.take("\"") &&
           reader.readString(scratch, data) && reader.take("}") && reader.atEnd();
}
