// SPDX-License-Identifier: Apache-2.0
// Fuzzes command-line parsing, twice in a row on the same process state: the second parse of
// any argument vector must give what a first parse gives.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz options SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/command_line.h"

namespace {

// Parses a fresh copy of the words (the parser overwrites a password in place).
std::optional<int> parse(const std::vector<std::string>& words, StartupOptions& options)
{
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& word : copies)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return processCommandLine(static_cast<int>(copies.size()), argv.data(), options);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Help texts and messages are not what is checked here (scripts/fuzz closes both streams).
    setenv("ORVANE_SERVER", "fuzz.example", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<std::string> words = {data[0] & 1 ? "orvai" : "orvshell"};
    std::string current;
    for (size_t i = 1; i < size; ++i)
    {
        if (data[i] == 0)
        {
            words.push_back(current);
            current.clear();
        }
        else
            current += static_cast<char>(data[i]);
    }
    words.push_back(current);

    StartupOptions first;
    StartupOptions second;
    std::optional<int> firstResult = parse(words, first);
    std::optional<int> secondResult = parse(words, second);
    if (firstResult != secondResult || first.commands != second.commands || first.server != second.server ||
        first.positional != second.positional || first.objectId != second.objectId)
        std::abort();
    return 0;
}
