// SPDX-License-Identifier: Apache-2.0
// Fuzzes alias definitions: a definition always names a valid lower-case alias, and whatever is
// defined can be shown.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz alias SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/aliases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string args(reinterpret_cast<const char*>(data), size);
    std::string name;
    std::string code;
    AliasRequest request = parseAliasDefinition(args, name, code);
    if (request == AliasRequest::Define)
    {
        if (!isValidAliasName(name))
            std::abort();
        for (char c : name)
            if (c >= 'A' && c <= 'Z')
                std::abort();
        (void)formatAlias(name, code, false);
    }
    return 0;
}
