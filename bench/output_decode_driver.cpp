// SPDX-License-Identifier: Apache-2.0
// Times the decoding of "output" messages (64 KiB of text a message) with each way of copying
// plain runs that the processor runs, on texts that differ in how often an escape comes: the
// median of several runs, in GB/s of JSON read.
//
//   output_decode_driver [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/output_message.h"

namespace {

struct Shape
{
    const char* name;
    std::string piece; // JSON text, repeated to 64 KiB
};

std::string messageOf(const std::string& piece)
{
    std::string text;
    while (text.size() < 65536)
        text += piece;
    return R"({"type":"output","data":")" + text + "\"}";
}

// GB/s of one run: the message decoded as the messages of a 256 MiB stream, gathered one after
// another into 256 KiB as the script runner does.
double decodeRate(const std::string& message)
{
    constexpr size_t kGathered = size_t{256} << 10;
    const size_t messages = (size_t{256} << 20) / message.size();
    std::string scratch;
    size_t at = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < messages; ++i)
    {
        std::string_view data;
        bool mayHoldControls = true;
        if (!decodeOutputMessage(message, scratch, data, mayHoldControls, at))
        {
            std::fprintf(stderr, "decoding failed\n");
            std::exit(1);
        }
        at = at + data.size() >= kGathered ? 0 : at + data.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(messages * message.size()) / seconds / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const Shape shapes[] = {
        {"lines of 63 characters", std::string(63, 'x') + "\\n"},
        {"lines of 15 characters", std::string(15, 'y') + "\\n"},
        {"quoted values", R"(name \"edge-7\" state \"up\"\n)"},
        {"tab-separated columns", "a\\tbb\\tccc\\t1234\\n"},
    };
    std::printf("%-24s", "GB/s (median)");
    const std::vector<std::string_view> kinds = outputDecoderKinds();
    for (std::string_view kind : kinds)
        std::printf(" %9.*s", static_cast<int>(kind.size()), kind.data());
    std::printf("\n");
    for (const Shape& shape : shapes)
    {
        const std::string message = messageOf(shape.piece);
        std::printf("%-24s", shape.name);
        for (std::string_view kind : kinds)
        {
            useOutputDecoder(kind);
            std::vector<double> rates;
            for (int run = 0; run < runs; ++run)
                rates.push_back(decodeRate(message));
            std::sort(rates.begin(), rates.end());
            std::printf(" %9.2f", rates[rates.size() / 2]);
        }
        std::printf("\n");
    }
    return 0;
}
