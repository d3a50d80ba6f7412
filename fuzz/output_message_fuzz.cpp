// SPDX-License-Identifier: Apache-2.0
// Fuzzes the shortcut for "output" messages: the input is the text between the quotes of
// "data"; whatever the shortcut decodes, the JSON parser must read the same, and text it calls
// free of controls must be. One scratch buffer
// serves every input, as in a stream, so bytes left from a longer one cannot pass unseen.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz output_message SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <jansson.h>

#include "scripts/output_message.h"
#include "util/json_ref.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string scratch;
    const std::string message =
        R"({"type":"output","data":")" + std::string(reinterpret_cast<const char*>(data), size) + "\"}";
    std::string_view decoded;
    bool mayHoldControls = true;
    if (!decodeOutputMessage(message, scratch, decoded, mayHoldControls))
        return 0;
    // Text said to hold no NUL, ESC or C1 lead byte passes the output filter unsearched.
    if (!mayHoldControls && decoded.find_first_of(std::string_view("\0\x1b\xc2", 3)) != std::string_view::npos)
        std::abort();
    // The stream hands over valid UTF-8 only; the parser refuses the rest.
    JsonRef value(json_loadb(message.data(), message.size(), JSON_ALLOW_NUL, nullptr));
    if (!value)
        return 0;
    const json_t* text = json_object_get(value.get(), "data");
    if (!json_is_string(text) || decoded != std::string_view(json_string_value(text), json_string_length(text)))
        std::abort();
    return 0;
}
