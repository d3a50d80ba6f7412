// SPDX-License-Identifier: Apache-2.0
// Server for bench/stream: just enough of the web API for `orvshell -c` (login, status, a script
// that streams) and a WebSocket that sends MEGABYTES of "output" messages made of 64-byte lines,
// from frames built once, so that the readers and not the server set the pace.
//
//   stream_server MEGABYTES     prints "http://127.0.0.1:PORT"; serves until standard input ends
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Used on both sides of the exchange: the execute-script reply hands this path out as wsUrl, and
// serve() recognises the upgrade request by it.
constexpr const char* kStreamPath = "/v1/ws/stream";
// Lines of 63 characters and a line feed: 1024 of them (64 KiB of text) a message.
constexpr size_t kLineBytes = 64;
constexpr size_t kLinesPerMessage = 1024;
// Messages are written in batches of this many frames, one write() each.
constexpr size_t kFramesPerBatch = 16;

// Builds one unfragmented, unmasked WebSocket frame, as a server sends it. The length takes one of
// three forms: the 20 bytes of the "completed" message fit in the second header byte, 126
// announces a 16-bit length and 127 a 64-bit one, both high byte first.
std::string frame(unsigned char opcode, const std::string& payload)
{
    // 0x80 marks the final fragment, so a text frame (opcode 1) starts with 0x81.
    std::string out(1, static_cast<char>(0x80 | opcode));
    const size_t n = payload.size();
    if (n < 126)
        out += static_cast<char>(n);
    else if (n < 65536)
    {
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    }
    else
    {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((n >> shift) & 0xff);
    }
    return out + payload;
}

// Gives the JSON text of one message. The line feed is written as the two characters of its JSON
// escape, so a line takes 65 bytes here and 64 once decoded. The whole payload is therefore 66587
// bytes, which puts it in the 64-bit length form of frame().
std::string outputMessage()
{
    std::string message = R"({"type":"output","data":")";
    for (size_t line = 0; line < kLinesPerMessage; ++line)
    {
        // The format yields 5 + 6 + 1 + 51 = 63 characters, which with the terminating NUL fill
        // the array exactly. The NUL is left out of the message.
        char text[kLineBytes];
        // 63 characters, varied a little from line to line.
        std::snprintf(text, sizeof text, "line %06zu %051zu", line, line * 7919);
        message.append(text, kLineBytes - 1);
        message += "\\n";
    }
    return message + "\"}";
}

// Repeats write() until everything is out, since a socket may take only part of a large batch at a
// time. False means the connection can no longer be used.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        ssize_t written = write(fd, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Content-Length tells the client where the body ends, which lets the connection stay open for its
// next request.
bool reply(int fd, const char* status, const std::string& body)
{
    std::string text = std::string("HTTP/1.1 ") + status +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body;
    return writeAll(fd, text.data(), text.size());
}

// The name must be given in lower case, since it is sought in a lowered copy; the value is cut
// from the original, because the case of a WebSocket key matters. A missing header gives an empty
// string, which the caller's strtoul turns into a body length of 0.
std::string headerValue(const std::string& head, const char* name)
{
    std::string lower = head;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find(std::string("\r\n") + name + ":");
    if (at == std::string::npos)
        return {};
    // Skips the CR LF before the name, the name itself and the colon: 2 + 1 characters besides the
    // name.
    size_t start = at + 3 + std::strlen(name);
    while (start < head.size() && head[start] == ' ')
        ++start;
    return head.substr(start, head.find("\r\n", start) - start);
}

// The upgrade, the messages, "completed", then the close handshake.
void stream(int fd, const std::string& head, const std::string& batch, size_t batches)
{
    // The WebSocket handshake proves itself by the SHA-1 of the client's key followed by this
    // fixed GUID, in Base64.
    const std::string key = headerValue(head, "sec-websocket-key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    // The 20 digest bytes become 28 Base64 characters and a NUL, so the result can be used as a C
    // string.
    unsigned char accept[64];
    EVP_EncodeBlock(accept, digest, SHA_DIGEST_LENGTH);
    const std::string upgrade = std::string(
                                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Accept: ") +
                                reinterpret_cast<char*>(accept) + "\r\n\r\n";
    if (!writeAll(fd, upgrade.data(), upgrade.size()))
        return;
    for (size_t i = 0; i < batches; ++i)
    {
        if (!writeAll(fd, batch.data(), batch.size()))
            return;
    }
    const std::string completed = frame(0x1, R"({"type":"completed"})");
    if (!writeAll(fd, completed.data(), completed.size()))
        return;
    // Whatever the client sends next (its close frame) is answered with ours.
    char buffer[4096];
    // Waits up to five seconds, so a client that stays silent cannot hold this thread for good.
    pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, 5000) == 1 && read(fd, buffer, sizeof buffer) > 0)
    {
        // The payload is close code 1000 (0x03e8), high byte first; the explicit length keeps it
        // at exactly two bytes.
        const std::string close = frame(0x8, std::string("\x03\xe8", 2));
        writeAll(fd, close.data(), close.size());
    }
}

// Runs on a thread of its own for each connection and owns fd: every way out closes it. Requests
// are answered in turn until the client leaves, a write fails or a stream has been sent. The batch
// is only read, so all connections share the one built in main().
void serve(int fd, const std::string* batch, size_t batches)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string pending;
    char buffer[16384];
    for (;;)
    {
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        {
            ssize_t received = read(fd, buffer, sizeof buffer);
            if (received <= 0)
                return close(fd), void();
            pending.append(buffer, static_cast<size_t>(received));
        }
        // Keeps the CR LF of the last header line, which headerValue() needs to find the end of
        // that value.
        const std::string head = pending.substr(0, end + 2);
        const size_t bodyBytes = std::strtoul(headerValue(head, "content-length").c_str(), nullptr, 10);
        while (pending.size() < end + 4 + bodyBytes)
        {
            ssize_t received = read(fd, buffer, sizeof buffer);
            if (received <= 0)
                return close(fd), void();
            pending.append(buffer, static_cast<size_t>(received));
        }
        // Drops just this request; bytes of a following one that arrived with it stay for the next
        // round.
        pending.erase(0, end + 4 + bodyBytes);
        const std::string target = head.substr(0, head.find("\r\n"));
        bool ok;
        // Tested first and anywhere in the request line. After the upgrade the connection no
        // longer speaks HTTP, so the loop ends here.
        if (target.find(kStreamPath) != std::string::npos)
        {
            stream(fd, head, *batch, batches);
            break;
        }
        else if (target.starts_with("POST /v1/login "))
            ok = reply(fd, "200 OK", R"({"token":"bench-token"})");
        else if (target.starts_with("GET /v1/status "))
            ok = reply(fd, "200 OK", R"({"serverVersion":"7.0.5","serverName":"Bench","userName":"admin"})");
        else if (target.starts_with("POST ") && target.find("/execute-script ") != std::string::npos)
            ok = reply(fd, "200 OK", std::string(R"({"wsUrl":")") + kStreamPath + "\"}");
        else
        {
            std::fprintf(stderr, "stream_server: unexpected request %s\n", target.c_str());
            ok = reply(fd, "404 Not Found", R"({"reason":"Requested resource not found"})");
        }
        if (!ok)
            break;
    }
    close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: stream_server MEGABYTES\n");
        return 2;
    }
    const std::string message = frame(0x1, outputMessage());
    std::string batch;
    for (size_t i = 0; i < kFramesPerBatch; ++i)
        batch += message;
    // One megabyte is 2^20 / 65536 = 16 messages, counted in decoded text and not in bytes on the
    // wire; that is one batch.
    const size_t messages = (std::strtoul(argv[1], nullptr, 10) << 20) / (kLineBytes * kLinesPerMessage);
    const size_t batches = (messages + kFramesPerBatch - 1) / kFramesPerBatch;

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0)
        return 1;
    socklen_t size = sizeof address;
    // The port was left at 0, so the system chose one at bind(); it is read back here to be
    // printed.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::printf("http://127.0.0.1:%d\n", ntohs(address.sin_port));
    // Standard output may be a pipe, where the line would otherwise sit in the buffer while the
    // server runs.
    std::fflush(stdout);
    // Ends when whoever started it closes our standard input.
    std::thread([] {
        char c;
        while (read(0, &c, 1) > 0)
        {
        }
        // Ends the process at once, without running destructors under connection threads that may
        // still be sending.
        std::_Exit(0);
    }).detach();
    for (;;)
    {
        int fd = accept(listener, nullptr, nullptr);
        // The pointer to batch stays valid in the detached threads because this loop never leaves
        // main().
        if (fd >= 0)
            std::thread(serve, fd, &batch, batches).detach();
    }
}
