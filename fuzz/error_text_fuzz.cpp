// SPDX-License-Identifier: Apache-2.0
// Fuzzes the error text of a failed reply, parsed by jansson as replies are.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz error_text SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transport/api_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string raw(reinterpret_cast<const char*>(data), size);
    JsonRef parsed(json_loads(raw.c_str(), 0, nullptr));
    std::string text = errorTextOfReply(parsed.get(), raw.c_str(), 500);
    // A reply that is not JSON and has text is shown as that text, up to its first NUL.
    if (!parsed && !raw.empty() && raw[0] != '\0' && text.empty())
        std::abort();
    return 0;
}
