// SPDX-License-Identifier: Apache-2.0
// Fuzzes the reading of values as written: for any object the JSON parser takes, each member's
// text (compacted) parses to the value the parser holds, and output string literals parse back.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz json_text SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/json_ref.h"
#include "util/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string literal;
    appendJsonOutputString(literal, text);
    JsonRef string(json_loadb(literal.data(), literal.size(), JSON_DECODE_ANY | JSON_ALLOW_NUL, nullptr));
    if (!json_is_string(string.get()) || literal.find('\n') != std::string::npos)
        std::abort();

    JsonRef object(json_loadb(text.data(), text.size(), JSON_ALLOW_NUL, nullptr));
    if (!json_is_object(object.get()))
        return 0;
    const char* key;
    json_t* value;
    json_object_foreach(object.get(), key, value)
    {
        std::optional<std::string_view> member = jsonMemberText(text, key);
        // A key written with escapes may not be found; one that is found must be right.
        if (!member)
            continue;
        const std::string compact = compactJsonText(*member);
        JsonRef parsed(json_loadb(compact.data(), compact.size(), JSON_DECODE_ANY | JSON_ALLOW_NUL, nullptr));
        if (compact.find('\n') != std::string::npos || !json_equal(parsed.get(), value))
            std::abort();
    }
    return 0;
}
