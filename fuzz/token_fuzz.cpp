// SPDX-License-Identifier: Apache-2.0
// Fuzzes the access token check: a token it accepts can never end or split the header it is
// sent in, and it accepts exactly the Bearer token form (token characters, then "=" padding).
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz token SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/api_client.h"

namespace {

// The grammar walked as a small automaton, written apart from the check it tests.
bool matchesGrammar(std::string_view text)
{
    enum class State
    {
        Start,
        Body,
        Padding,
    } state = State::Start;
    for (unsigned char c : text)
    {
        const bool tokenCharacter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                    std::string_view("-._~+/").find(static_cast<char>(c)) != std::string_view::npos;
        if (tokenCharacter && state != State::Padding)
            state = State::Body;
        else if (c == '=' && state != State::Start)
            state = State::Padding;
        else
            return false;
    }
    return state != State::Start;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view token(reinterpret_cast<const char*>(data), size);
    const bool accepted = isBearerTokenSyntax(token);
    if (accepted != matchesGrammar(token))
        std::abort();
    if (accepted)
    {
        // Nothing that could end the header line, separate header fields or leave ASCII.
        for (unsigned char c : token)
        {
            if (c <= ' ' || c >= 0x7f || c == ':' || c == ',' || c == ';' || c == '"' || c == '\\')
                std::abort();
        }
    }
    return 0;
}
