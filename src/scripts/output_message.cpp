// SPDX-License-Identifier: Apache-2.0
// The script stream's most common message, {"type": "output", "data": "..."}, read without
// building a JSON value: streamed output then costs one pass over its bytes.
#include "scripts/output_message.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 and AVX-512 where the compiler can build them for a run-time choice (GCC and Clang on
// x86-64).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORV_OUTPUT_AVX2 1
#define ORV_OUTPUT_AVX512 1
#include <immintrin.h>
#else
#define ORV_OUTPUT_AVX2 0
#define ORV_OUTPUT_AVX512 0
#endif

#include "util/text.h"

namespace {

bool isSpecialByte(unsigned char byte)
{
    return byte == '"' || byte == '\\' || byte < 0x20;
}

// The lead byte of U+0080 to U+00BF in UTF-8, the C1 controls among them: raw in the JSON text,
// it marks the decoded text as one that may hold controls (NUL and ESC come only from \u escapes).
constexpr unsigned char kC1Lead = 0xc2;

// The index of the first quote, backslash or control byte (below 0x20); `length` when there
// is none. Sixteen bytes a step where the processor has SSE2. `c1Lead` is set when a C1 lead
// byte may lie before that index.
size_t findSpecialByte(const char* text, size_t length, bool& c1Lead)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i highestControl = _mm_set1_epi8(0x1f);
    const __m128i lead = _mm_set1_epi8(static_cast<char>(kC1Lead));
    __m128i leads = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        leads = _mm_or_si128(leads, _mm_cmpeq_epi8(bytes, lead));
        // A byte is a control byte when the unsigned minimum with 0x1f leaves it unchanged.
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                          _mm_cmpeq_epi8(_mm_min_epu8(bytes, highestControl), bytes));
        if (int mask = _mm_movemask_epi8(hits); mask != 0)
        {
            c1Lead |= _mm_movemask_epi8(leads) != 0;
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
    c1Lead |= _mm_movemask_epi8(leads) != 0;
#endif
    for (; i < length; ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (isSpecialByte(byte))
            return i;
        c1Lead |= byte == kC1Lead;
    }
    return length;
}

// The byte an escape other than \u stands for (`c` follows the backslash); 0 for \u and faults.
constexpr char simpleEscape(char c)
{
    switch (c)
    {
    case '"':
    case '\\':
    case '/':
        return c;
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return 0;
    }
}

// simpleEscape for every byte, for loops that look it up.
constexpr auto kSimpleEscapes = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<size_t>(c)] = simpleEscape(static_cast<char>(c));
    return table;
}();

// The escape at `in` when it is one of the one-byte kinds: written at `to`, and both moved on.
inline bool takeSimpleEscape(const char*& in, const char* end, char*& to)
{
    if (*in != '\\' || end - in < 2)
        return false;
    const char decoded = simpleEscape(in[1]);
    if (decoded == 0)
        return false;
    *to++ = decoded;
    in += 2;
    return true;
}

// Copies sixteen (or thirty-two) bytes a step from `in` to `to`, decoding the one-byte escapes
// on the way, and leaves both at the closing quote, a \u escape, a control byte or where fewer
// than a step's bytes are left. Each step is stored before it is looked at: `to` must have room for a
// whole step beyond the bytes copied (the caller's room ends where the input ends, and `to`
// never gets ahead of `in`). `c1Lead` is set when a C1 lead byte may have been copied.
using BlockCopy = void (*)(const char*& in, const char* end, char*& to, bool& c1Lead);

[[maybe_unused]] void copyPlainBlocksPortable(const char*&, const char*, char*&, bool&) {}

#if defined(__SSE2__)
void copyPlainBlocksSse2(const char*& in, const char* end, char*& to, bool& c1Lead)
{
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i highestControl = _mm_set1_epi8(0x1f);
    const __m128i lead = _mm_set1_epi8(static_cast<char>(kC1Lead));
    __m128i leads = _mm_setzero_si128();
    while (end - in >= 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
        // Off the path from one step to the next: the steps do not wait for it.
        leads = _mm_or_si128(leads, _mm_cmpeq_epi8(bytes, lead));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                          _mm_cmpeq_epi8(_mm_min_epu8(bytes, highestControl), bytes));
        if (const int mask = _mm_movemask_epi8(hits); mask != 0)
        {
            const auto run = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            in += run;
            to += run;
            if (!takeSimpleEscape(in, end, to))
                break;
            continue;
        }
        in += 16;
        to += 16;
    }
    c1Lead |= _mm_movemask_epi8(leads) != 0;
}
#endif

#if ORV_OUTPUT_AVX2
// The quotes, backslashes and control bytes among 32 bytes, one bit each.
__attribute__((target("avx2"))) inline uint32_t specialBits(__m256i bytes)
{
    const __m256i hits = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"')),
                                                         _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'))),
                                         _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(0x1f)), bytes));
    return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
}

__attribute__((target("avx2"))) inline void copy64(const char* from, char* to)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)));
}

// Sixty-four bytes a step: the special bytes of the whole step are found first, then the runs
// between its one-byte escapes are copied, each as a whole 64 bytes (whatever lies past the
// run is written over by the next). The next step's load does not wait for where the last
// escape ended, as a scan that starts again after each escape would. Stops as
// copyPlainBlocksAvx2 does, and where fewer than two steps' bytes are left (a copy reads and
// writes up to 64 bytes past the run's start, which lies inside the step).
__attribute__((target("avx2"))) void copyPlainWindowsAvx2(const char*& in, const char* end, char*& to, bool& c1Lead)
{
    const __m256i lead = _mm256_set1_epi8(static_cast<char>(kC1Lead));
    __m256i leads = _mm256_setzero_si256();
    while (end - in >= 128)
    {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
        leads = _mm256_or_si256(leads, _mm256_or_si256(_mm256_cmpeq_epi8(low, lead), _mm256_cmpeq_epi8(high, lead)));
        uint64_t specials = specialBits(low) | uint64_t{specialBits(high)} << 32;
        size_t from = 0;  // the step's first byte not yet copied
        size_t next = 64; // where the next step starts
        while (specials != 0)
        {
            const auto at = static_cast<size_t>(__builtin_ctzll(specials));
            copy64(in + from, to);
            to += at - from;
            from = at;
            // The closing quote, a control byte, a \u escape: the caller takes it from there.
            const char decoded = kSimpleEscapes[static_cast<unsigned char>(in[at + 1])];
            if (in[at] != '\\' || decoded == 0 || at == 63) [[unlikely]]
            {
                // A backslash in the step's last byte starts the next step instead.
                if (in[at] == '\\' && at == 63)
                {
                    next = 63;
                    break;
                }
                in += at;
                c1Lead |= !_mm256_testz_si256(leads, leads);
                return;
            }
            *to++ = decoded;
            from = at + 2;
            // The escaped byte (a quote or a backslash among them) is not looked at again.
            specials &= ~(uint64_t{3} << at);
        }
        copy64(in + from, to);
        to += next - from;
        in += next;
    }
    c1Lead |= !_mm256_testz_si256(leads, leads);
}

__attribute__((target("avx2"))) void copyPlainBlocksAvx2(const char*& in, const char* end, char*& to, bool& c1Lead)
{
    copyPlainWindowsAvx2(in, end, to, c1Lead);
    const __m256i lead = _mm256_set1_epi8(static_cast<char>(kC1Lead));
    __m256i leads = _mm256_setzero_si256();
    while (end - in >= 32)
    {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
        leads = _mm256_or_si256(leads, _mm256_cmpeq_epi8(bytes, lead));
        if (const uint32_t mask = specialBits(bytes); mask != 0)
        {
            const auto run = static_cast<size_t>(__builtin_ctz(mask));
            in += run;
            to += run;
            if (!takeSimpleEscape(in, end, to))
            {
                c1Lead |= _mm256_movemask_epi8(leads) != 0;
                return;
            }
            continue;
        }
        in += 32;
        to += 32;
    }
    c1Lead |= _mm256_movemask_epi8(leads) != 0;
    copyPlainBlocksSse2(in, end, to, c1Lead);
}
#endif

#if ORV_OUTPUT_AVX512
#define ORV_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt,bmi")))

// Sixty-four bytes a step, none of them looked at one by one: the letters of the one-byte
// escapes are replaced by what they stand for (a lookup of all 64 bytes in a 128-entry table)
// and the backslashes squeezed out (a compress), so a step costs the same whatever escapes it
// holds, and each step starts 64 bytes after the last (its load never waits for the last
// step's bytes). A backslash in a step's last byte is decoded with its letter, the next step's
// first byte. A step stops before the first thing it leaves to the caller: the closing quote
// or a control byte, a backslash whose letter is not a one-byte escape's (\u among them), and
// a pair of backslashes (an escaped backslash, whose meaning depends on what came before).
// Each step stores 64 bytes, which never writes past the room, as above.
ORV_AVX512_TARGET void copyPlainBlocksAvx512(const char*& inRef, const char* end, char*& toRef, bool& c1Lead)
{
    // Kept in registers: a store through `to` could otherwise be taken to change the pointers.
    const char* in = inRef;
    char* to = toRef;
    const __m512i tableLow = _mm512_loadu_si512(kSimpleEscapes.data());
    const __m512i tableHigh = _mm512_loadu_si512(kSimpleEscapes.data() + 64);
    const __m512i backslash = _mm512_set1_epi8('\\');
    const __m512i quote = _mm512_set1_epi8('"');
    const __m512i highestControl = _mm512_set1_epi8(0x1f);
    const __m512i lead = _mm512_set1_epi8(static_cast<char>(kC1Lead));
    uint64_t leads = 0;
    uint64_t stops = 0;
    uint64_t carried = 0; // 1 when this step's first byte is the letter of the last one's backslash
    // The byte after the step is looked at too.
    while (end - in > 64)
    {
        const __m512i bytes = _mm512_loadu_si512(in);
        const uint64_t slashes = _mm512_cmpeq_epi8_mask(bytes, backslash);
        const uint64_t letters = slashes << 1 | carried;
        // The table covers the bytes below 0x80 (an index takes the low seven bits).
        const __m512i decoded = _mm512_permutex2var_epi8(tableLow, bytes, tableHigh);
        const uint64_t badLetters = letters & (_mm512_testn_epi8_mask(decoded, decoded) | _mm512_movepi8_mask(bytes));
        const uint64_t bare =
            (_mm512_cmpeq_epi8_mask(bytes, quote) | _mm512_cmple_epu8_mask(bytes, highestControl)) & ~letters;
        // A letter taken across is never a backslash, so it cannot start an escape of its own.
        const auto next = static_cast<unsigned char>(in[64]);
        const uint64_t crosses = kSimpleEscapes[next] != 0 && next != '\\';
        stops =
            (badLetters >> 1) | (slashes & (slashes >> 1)) | bare | (slashes & ~(crosses << 63) & uint64_t{1} << 63);
        const uint64_t within = stops == 0 ? ~uint64_t{0} : (stops & -stops) - 1;
        const uint64_t kept = ~slashes & within;
        const __m512i text = _mm512_mask_mov_epi8(bytes, letters, decoded);
        _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(kept, text));
        leads |= _mm512_cmpeq_epi8_mask(bytes, lead);
        to += __builtin_popcountll(kept);
        if (stops != 0)
        {
            in += __builtin_ctzll(stops);
            break;
        }
        carried = slashes >> 63;
        in += 64;
    }
    if (carried != 0 && stops == 0)
        *to++ = kSimpleEscapes[static_cast<unsigned char>(*in++)];
    inRef = in;
    toRef = to;
    c1Lead |= leads != 0;
    // The caller takes what stopped a step; the last bytes go the narrower way.
    if (stops == 0)
        copyPlainBlocksSse2(inRef, end, toRef, c1Lead);
}
#endif

struct BlockCopyKind
{
    std::string_view name;
    BlockCopy copy;
    bool (*runs)();
};

// Widest first; the portable kind, which leaves every byte to the caller's loop, last.
constexpr BlockCopyKind kBlockCopies[] = {
#if ORV_OUTPUT_AVX512
    {"avx512", copyPlainBlocksAvx512,
     []() -> bool {
         return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
                __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
     }},
#endif
#if ORV_OUTPUT_AVX2
    {"avx2", copyPlainBlocksAvx2, []() -> bool { return __builtin_cpu_supports("avx2"); }},
#endif
#if defined(__SSE2__)
    {"sse2", copyPlainBlocksSse2, [] { return true; }},
#endif
    {"portable", copyPlainBlocksPortable, [] { return true; }},
};

// The widest the processor runs, chosen once.
BlockCopy chooseBlockCopy()
{
    for (const BlockCopyKind& kind : kBlockCopies)
        if (kind.runs())
            return kind.copy;
    return copyPlainBlocksPortable;
}

BlockCopy copyPlainBlocks = chooseBlockCopy();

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

    // Whether the text read so far may hold NUL, ESC or a C1 lead byte.
    bool mayHoldControls() const { return m_controls; }

    // A JSON string's contents after its opening quote, up to and including the closing one:
    // a view of the message when it holds nothing to decode, else decoded into `scratch` from
    // `at` on (what comes before is kept).
    bool readString(std::string& scratch, size_t at, std::string_view& out)
    {
        // The usual case: nothing to decode before the closing quote.
        const char* start = m_text.data() + m_pos;
        const size_t length = findSpecialByte(start, m_text.size() - m_pos, m_controls);
        if (m_pos + length < m_text.size() && start[length] == '"')
        {
            out = std::string_view(start, length);
            m_pos += length + 1;
            return true;
        }
        // Decoded text is never longer than its JSON form, so the rest of the message is room
        // enough, taken once; the buffer only grows, so a stream of messages sizes it once.
        const size_t room = m_text.size() - m_pos;
        if (scratch.size() < at + room)
            scratch.resize(at + room);
        char* target = scratch.data() + at;
        std::memcpy(target, start, length);
        m_pos += length;
        size_t written = length;
        if (!readStringBody(target, written))
            return false;
        out = std::string_view(target, written);
        return true;
    }

private:
    // Decodes into `out` from `written` on, up to the closing quote. Plain runs are copied whole,
    // sixteen bytes a step where the processor allows: each step stores its bytes before it
    // looks at them, which never writes past the room since `out` never gets ahead of the input.
    bool readStringBody(char* out, size_t& written)
    {
        const char* in = m_text.data() + m_pos;
        const char* const end = m_text.data() + m_text.size();
        char* to = out + written;
        for (;;)
        {
            copyPlainBlocks(in, end, to, m_controls);
            while (in < end && !isSpecialByte(static_cast<unsigned char>(*in)))
            {
                m_controls |= static_cast<unsigned char>(*in) == kC1Lead;
                *to++ = *in++;
            }
            if (in == end)
                return false;
            const char c = *in++;
            if (c == '"')
            {
                m_pos = static_cast<size_t>(in - m_text.data());
                written = static_cast<size_t>(to - out);
                return true;
            }
            if (c != '\\')
                return false;
            if (in < end)
            {
                // The common escapes take one byte; \u goes the longer way.
                if (const char decoded = simpleEscape(*in); decoded != 0)
                {
                    *to++ = decoded;
                    ++in;
                    continue;
                }
            }
            m_pos = static_cast<size_t>(in - m_text.data());
            if (!readEscape(to))
                return false;
            in = m_text.data() + m_pos;
        }
    }

    // A \u escape (the backslash read, `m_pos` at the "u"), its UTF-8 written at `to`.
    bool readEscape(char*& to)
    {
        if (m_pos >= m_text.size() || m_text[m_pos++] != 'u')
            return false;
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
        // NUL, ESC and the other C0 controls, and U+0080 to U+00BF (written with a C1 lead byte).
        m_controls |= code < 0x20 || (code >= 0x80 && code <= 0xbf);
        // At most four bytes, from at least six of input: still behind the input.
        std::string utf8; // within the short-string buffer: no allocation
        appendUtf8(utf8, static_cast<char32_t>(code));
        std::memcpy(to, utf8.data(), utf8.size());
        to += utf8.size();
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
    bool m_controls = false;
};

} // namespace

std::vector<std::string_view> outputDecoderKinds()
{
    std::vector<std::string_view> kinds;
    for (const BlockCopyKind& kind : kBlockCopies)
        if (kind.runs())
            kinds.push_back(kind.name);
    return kinds;
}

bool useOutputDecoder(std::string_view name)
{
    for (const BlockCopyKind& kind : kBlockCopies)
        if (kind.name == name && kind.runs())
        {
            copyPlainBlocks = kind.copy;
            return true;
        }
    return false;
}

bool decodeOutputMessage(std::string_view message, std::string& scratch, std::string_view& data, bool& mayHoldControls,
                         size_t at)
{
    Reader reader(message);
    const bool decoded = reader.take("{") && reader.take("\"type\"") && reader.take(":") && reader.take("\"output\"") &&
                         reader.take(",") && reader.take("\"data\"") && reader.take(":") && reader.take("\"") &&
                         reader.readString(scratch, at, data) && reader.take("}") && reader.atEnd();
    mayHoldControls = reader.mayHoldControls();
    return decoded;
}
