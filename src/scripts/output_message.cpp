// The script stream's most common message, {"type": "output", "data": "..."}, read without
// building a JSON value: streamed output then costs one pass over its bytes.
#include "scripts/output_message.h"

#include <cstdint>
#include <cstring>

namespace {

// True when no byte is a control byte (below 0x20) or a backslash. Eight bytes at a time:
// a word has a byte below n (n <= 128) exactly when (x - n * ones) & ~x & highs is not zero.
bool isPlainRun(const char* text, size_t length)
{
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    constexpr uint64_t backslashes = ones * static_cast<uint8_t>('\\');
    size_t i = 0;
    uint64_t found = 0;
    for (; i + 8 <= length; i += 8)
    {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        const uint64_t other = word ^ backslashes;
        found |= ((word - ones * 0x20) & ~word & highs) | ((other - ones) & ~other & highs);
    }
    if (found != 0)
        return false;
    for (; i < length; ++i)
    {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == '\\')
            return false;
    }
    return true;
}

class Reader
{
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    void skipSpace()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' ||
                                         m_text[m_pos] == '\r'))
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
        // The usual case: no escapes and no control bytes before the closing quote, found
        // with whole-block scans rather than a test per byte.
        const char* start = m_text.data() + m_pos;
        const size_t left = m_text.size() - m_pos;
        if (const void* quote = std::memchr(start, '"', left))
        {
            const size_t length = static_cast<size_t>(static_cast<const char*>(quote) - start);
            if (isPlainRun(start, length))
            {
                out = std::string_view(start, length);
                m_pos += length + 1;
                return true;
            }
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
            size_t run = m_pos;
            while (run < m_text.size())
            {
                auto byte = static_cast<unsigned char>(m_text[run]);
                if (byte == '"' || byte == '\\' || byte < 0x20)
                    break;
                ++run;
            }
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
        if (!readHex4(code) || code == 0 || (code >= 0xDC00 && code <= 0xDFFF))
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
        appendUtf8(out, code);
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

    static void appendUtf8(std::string& out, uint32_t code)
    {
        if (code < 0x80)
            out += static_cast<char>(code);
        else if (code < 0x800)
        {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000)
        {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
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
