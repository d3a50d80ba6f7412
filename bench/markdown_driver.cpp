// SPDX-License-Identifier: Apache-2.0
// Times markdownToTerminal and markdownToPlainText on one input file; prints the median of
// several runs of each, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/markdown.h"

namespace {

// Renders the same input the given number of times, in one form per call, and returns the median
// time. main calls it once for each form, so the two forms are timed in separate series. The size
// handed back is that of the output after the last run. At least one run is required, because the
// median is read from the list without a check for empty.
double medianMilliseconds(const std::string& input, int runs, bool plain, size_t* outputSize)
{
    std::vector<double> times;
    std::string output;
    for (int run = 0; run < runs; ++run)
    {
        // Only the render call lies between the two clock readings; the check and the bookkeeping
        // stay outside.
        auto start = std::chrono::steady_clock::now();
        bool ok = plain ? markdownToPlainText(input, 100, &output) : markdownToTerminal(input, 100, &output);
        auto end = std::chrono::steady_clock::now();
        if (!ok)
        {
            std::fprintf(stderr, "rendering failed\n");
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    *outputSize = output.size();
    std::sort(times.begin(), times.end());
    // Five runs give index 2, the middle one; four runs also give index 2, the slower of the
    // middle two, with no averaging.
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A count that is not a number reads as 0 and is raised to 1, which keeps the median's list
    // from being empty.
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    size_t terminalSize = 0;
    size_t plainSize = 0;
    double terminal = medianMilliseconds(input, runs, false, &terminalSize);
    double plain = medianMilliseconds(input, runs, true, &plainSize);
    // The name is printed without its directories: for "docs/a.md" the last slash is at 4, so
    // printing starts at 5. Without a slash, npos + 1 wraps to 0 and the whole argument is shown.
    std::printf("%-14s %10zu bytes  terminal %8.1f ms (%zu bytes out)  plain %8.1f ms (%zu bytes out)\n",
                argv[1] + std::string(argv[1]).find_last_of('/') + 1, input.size(), terminal, terminalSize, plain,
                plainSize);
    return 0;
}
