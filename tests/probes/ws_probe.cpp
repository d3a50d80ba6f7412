// SPDX-License-Identifier: Apache-2.0
// Test driver for WebSocketClient: connects to the URL on the command line, then runs one
// command a line from standard input and answers each with one line.
//
//   ws_probe [--verify] [--timeout MS] [--ping-after MS] [--default-sigpipe] URL
//   read MS             one read: "0 text|binary LENGTH PAYLOAD", "1" (time-out) or "CODE ERROR";
//                       PAYLOAD is quoted with \xNN escapes, or "sha256:HEX" above 4096 bytes
//   send TEXT           "sent" or "send failed: ERROR"
//   drain COUNT         reads COUNT messages and discards them:
//                       "drained COUNT BYTES wall=SECONDS cpu=SECONDS"
//   disconnect          "disconnected"
#include <sys/resource.h>

#include <openssl/sha.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "util/byte_stream.h"
#include "transport/websocket_client.h"

namespace {

constexpr size_t kShownPayloadBytes = 4096;

std::string quoted(const std::string& bytes)
{
    std::string text = "\"";
    for (unsigned char c : bytes)
    {
        if (c == '"' || c == '\\' || c < 0x20 || c > 0x7e)
        {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            text += escape;
        }
        else
            text += static_cast<char>(c);
    }
    return text + "\"";
}

std::string sha256Text(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string text = "sha256:";
    for (unsigned char byte : digest)
    {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    return text;
}

// Why the last connect, read or send failed; a read after the connection has gone repeats it.
std::string lastError;

struct ReadOutcome
{
    int code;
    std::string line;
};

ReadOutcome readOnce(WebSocketClient& client, uint32_t timeoutMs)
{
    ByteStream stream(8192);
    WebSocketMessageType type = WebSocketMessageType::Binary;
    // The codes are this probe's own: 0 message, 1 time-out, 2 closed.
    WebSocketRead result = client.readMessage(&stream, &type, std::chrono::milliseconds(timeoutMs), &lastError);
    if (result == WebSocketRead::Timeout)
        return {1, std::string("1")};
    if (result == WebSocketRead::Closed)
        return {2, "2 " + lastError};
    int code = 0;
    std::string line(type == WebSocketMessageType::Text ? "0 text " : "0 binary ");
    line += std::to_string(stream.size());
    line += ' ';
    std::string payload(stream.data(), stream.size());
    line += payload.size() > kShownPayloadBytes ? sha256Text(payload) : quoted(payload);
    return {code, line};
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string drain(WebSocketClient& client, unsigned long count)
{
    auto wallStart = std::chrono::steady_clock::now();
    double cpuStart = cpuSeconds();
    unsigned long long bytes = 0;
    ByteStream stream(8192);
    WebSocketMessageType type;
    for (unsigned long i = 0; i < count; ++i)
    {
        stream.clear();
        if (client.readMessage(&stream, &type, std::chrono::milliseconds(30000), &lastError) != WebSocketRead::Message)
            return "drain failed after " + std::to_string(i) + " messages: " + lastError;
        bytes += stream.size();
    }
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
    char times[64];
    std::snprintf(times, sizeof times, " wall=%.3f cpu=%.3f", wall.count(), cpuSeconds() - cpuStart);
    return "drained " + std::to_string(count) + " " + std::to_string(bytes) + times;
}

std::string execute(WebSocketClient& client, const std::string& command, const std::string& argument)
{
    std::string line;
    if (command == "read")
        line = readOnce(client, std::stoul(argument)).line;
    else if (command == "send")
        line = client.sendText(argument, &lastError) ? "sent" : "send failed: " + lastError;
    else if (command == "drain")
        line = drain(client, std::stoul(argument));
    else if (command == "disconnect")
    {
        client.disconnect();
        line = "disconnected";
    }
    else
        line = "unknown command " + command;
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    WebSocketClient client;
    bool verifyCertificate = false;
    uint32_t timeoutMs = 30000;
    // As in the program, a peer that goes away is an error, not a fatal SIGPIPE; the option
    // shows that the client never raises the signal in the first place.
    bool ignoreBrokenPipe = true;
    int arg = 1;
    for (; arg < argc - 1; ++arg)
    {
        if (std::strcmp(argv[arg], "--verify") == 0)
            verifyCertificate = true;
        else if (std::strcmp(argv[arg], "--default-sigpipe") == 0)
            ignoreBrokenPipe = false;
        else if (std::strcmp(argv[arg], "--timeout") == 0 && arg + 1 < argc - 1)
            timeoutMs = std::stoul(argv[++arg]);
        else if (std::strcmp(argv[arg], "--ping-after") == 0 && arg + 1 < argc - 1)
            client.setPingAfter(std::chrono::milliseconds(std::stoul(argv[++arg])));
        else
            break;
    }
    if (arg != argc - 1)
    {
        std::cerr << "usage: ws_probe [--verify] [--timeout MS] [--ping-after MS] [--default-sigpipe] URL\n";
        return 2;
    }
    if (ignoreBrokenPipe)
        std::signal(SIGPIPE, SIG_IGN);
    if (!client.connect(argv[arg], std::chrono::milliseconds(timeoutMs), verifyCertificate, &lastError))
    {
        std::cout << "connect failed: " << lastError << std::endl;
        return 1;
    }
    std::cout << "connected" << std::endl;
    std::string input;
    while (std::getline(std::cin, input))
    {
        size_t space = input.find(' ');
        std::string argument = space == std::string::npos ? std::string() : input.substr(space + 1);
        std::cout << execute(client, input.substr(0, space), argument) << std::endl;
    }
    return 0;
}
