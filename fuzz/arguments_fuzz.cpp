// SPDX-License-Identifier: Apache-2.0
// Fuzzes argument splitting: no crash, and an argument never holds the unquoted white space
// that separates arguments.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz arguments SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    bool closed = splitArguments(text, args);
    // Without quotes or backslashes, arguments are exactly the white-space separated words.
    if (closed && text.find_first_of("\"'\\") == std::string::npos)
    {
        for (const std::string& arg : args)
            if (arg.empty() || arg.find_first_of(" \t\r\n") != std::string::npos)
                std::abort();
    }
    return 0;
}
