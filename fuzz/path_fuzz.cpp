// SPDX-License-Identifier: Apache-2.0
// Fuzzes path parsing, escaping and name matching: escaped names parse back to themselves, and
// matching is reflexive and symmetric.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz path SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "objects/object_path.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    ParsedPath parsed = parsePath(text);
    for (const std::string& component : parsed.components)
        if (component.empty())
            std::abort();

    // The input's NUL-separated parts as object names.
    std::vector<std::string> names;
    std::string path;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        names.push_back(text.substr(start, end - start));
        path += '/';
        path += escapePathName(names.back());
        start = end + 1;
    }
    bool plain = true;
    for (const std::string& name : names)
        plain = plain && !name.empty() && name.find('\0') == std::string::npos;
    // Trimming takes white space off the end of the whole path.
    plain = plain && !isWhitespaceByte(names.back().back());
    if (plain && parsePath(path).components != names)
        std::abort();

    if (names.size() >= 2)
    {
        if (!namesMatch(names[0], names[0]) || namesMatch(names[0], names[1]) != namesMatch(names[1], names[0]))
            std::abort();
    }
    return 0;
}
