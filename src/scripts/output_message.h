// SPDX-License-Identifier: Apache-2.0
// The script stream's most common message, {"type": "output", "data": "..."}, read without
// building a JSON value: streamed output then costs one pass over its bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Decodes `message` when it is exactly an object with "type" "output" followed by a string
// "data" (white space allowed between tokens): `data` then views the text, inside `message`
// when it holds no escapes, else inside `scratch` from `at` on, the bytes before `at` kept
// (\u0000 included: output may hold NUL).
// False for every other form, and for escapes this reader leaves to the full JSON parser
// (unpaired surrogates) and raw control bytes: the caller then parses the message in full,
// which accepts or rejects it as for any other message. The bytes must be valid UTF-8 (a text frame, as the WebSocket
// layer has checked). `mayHoldControls` is false when the text is known to hold none of NUL, ESC
// and 0xC2 (the lead byte of the C1 controls), the bytes an output filter has to look at.
bool decodeOutputMessage(std::string_view message, std::string& scratch, std::string_view& data, bool& mayHoldControls,
                         size_t at = 0);

// The ways of copying the plain runs of the text that this processor runs, widest first
// ("avx512", "avx2", "sse2", "portable"); the widest is used unless one is chosen (tests and
// benchmarks compare them). False for a kind it does not run.
std::vector<std::string_view> outputDecoderKinds();
bool useOutputDecoder(std::string_view kind);
