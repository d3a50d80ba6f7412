// SPDX-License-Identifier: Apache-2.0
// Minimal keep-alive HTTP server for bench/http_requests: answers every request with the
// same small JSON reply, one connection at a time, so the clients and not the server set the pace.
// Prints its port on the first line; ends by itself after a few minutes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr unsigned kLifetimeSeconds = 300;
const std::string kBody = R"({"serverVersion":"7.0.5","serverName":"Bench","userName":"admin"})";
const std::string kReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody.size()) +
    "\r\n\r\n" + kBody;

int listenOnLoopback()
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0)
        return -1;
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    return listener;
}

// Requests carry no body: each one ends at its blank line.
void serve(int connection)
{
    int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string pending;
    char buffer[16384];
    for (;;)
    {
        ssize_t received = read(connection, buffer, sizeof buffer);
        if (received <= 0)
            return;
        pending.append(buffer, static_cast<size_t>(received));
        size_t end;
        while ((end = pending.find("\r\n\r\n")) != std::string::npos)
        {
            pending.erase(0, end + 4);
            if (write(connection, kReply.data(), kReply.size()) != static_cast<ssize_t>(kReply.size()))
                return;
        }
    }
}

} // namespace

int main()
{
    alarm(kLifetimeSeconds);
    int listener = listenOnLoopback();
    if (listener < 0)
    {
        std::perror("http_requests_server");
        return 1;
    }
    for (;;)
    {
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0)
            continue;
        serve(connection);
        close(connection);
    }
}
