// SPDX-License-Identifier: Apache-2.0
// Fuzzes the shortcut for "output" messages: the input is the text between the quotes of
// "data"; whatever the shortcut decodes, with each way of copying plain runs that the processor
// runs, the JSON parser must read the same, and text it calls free of controls must be. One
// scratch buffer serves every input, as in a stream, so bytes left from a longer one cannot
// pass unseen.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz output_message SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <jansson.h>

#include "scripts/output_message.h"
#include "util/json_ref.h"

// Whether the shortcut, when it decodes the message, decodes what the parser reads.
bool decodesAsTheParser(const std::string& message, std::string& scratch)
{
    std::string_view decoded;
    bool mayHoldControls = true;
    if (!decodeOutputMessage(message, scratch, decoded, mayHoldControls))
        return true;
    // Text said to hold no NUL, ESC or C1 lead byte passes the output filter unsearched.
    if (!mayHoldControls && decoded.find_first_of(std::string_view("\0\x1b\xc2", 3)) != std::string_view::npos)
        return false;
    // The stream hands over valid UTF-8 only; the parser refuses the rest.
    JsonRef value(json_loadb(message.data(), message.size(), JSON_ALLOW_NUL, nullptr));
    if (!value)
        return true;
    const json_t* text = json_object_get(value.get(), "data");
    return json_is_string(text) && decoded == std::string_view(json_string_value(text), json_string_length(text));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string scratch;
    static const std::vector<std::string_view> kinds = outputDecoderKinds();
    const std::string message =
        R"({"type":"output","data":")" + std::string(reinterpret_cast<const char*>(data), size) + "\"}";
    for (std::string_view kind : kinds)
    {
        useOutputDecoder(kind);
        if (!decodesAsTheParser(message, scratch))
            std::abort();
    }
    return 0;
}
