// SPDX-License-Identifier: Apache-2.0
// Fuzzes escape-sequence removal: the result never holds the escape character and is never
// longer than the text.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz escapes SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "terminal/output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string stripped = stripEscapeSequences(text);
    if (stripped.find('\x1b') != std::string::npos || stripped.size() > text.size())
        std::abort();
    return 0;
}
