// SPDX-License-Identifier: Apache-2.0
// Fuzzes input routing and multi-line assembly: the incremental assembler must answer as the
// whole-input check does after every line, in every mode, and routing must never fail.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz input SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/input_assembly.h"
#include "shell/input_routing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto mode = static_cast<ShellMode>(data[0] % 4);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    ClassifiedInput classified = classifyInput(mode, text);
    if (classified.kind == InputKind::None && !classified.text.empty())
        std::abort();

    InputAssembler assembler;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        bool starting = assembler.empty();
        if (assembler.add(line))
        {
            std::string pending = assembler.pending();
            bool incremental = assembler.complete(mode);
            if (incremental != isInputComplete(mode, pending))
                std::abort();
            if (incremental)
                assembler.take();
        }
        else if (!starting)
            std::abort(); // only a blank first line is dropped
        start = end + 1;
    }
    return 0;
}
