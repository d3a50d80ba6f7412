// SPDX-License-Identifier: Apache-2.0
// Host name look-up for WebSocket connections, bounded by the connection's deadline.
#include "transport/websocket_resolver.h"

#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "util/sockets.h"

namespace {

using Endpoint = boost::asio::ip::tcp::endpoint;

// Turns a URL's host into the endpoints to try, in the order the system's resolver lists them. An
// address literal is converted directly, without a thread or a look at the deadline. A name goes
// to a detached thread, whose result comes back through a promise while the caller waits on the
// future until the deadline.
struct LookupResult
{
    int status = 0;
    std::vector<Endpoint> candidates;
};

struct AddressListDeleter
{
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

LookupResult lookUp(const std::string& host, uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    LookupResult result;
    result.status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    std::unique_ptr<addrinfo, AddressListDeleter> list(found);
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next)
    {
        Endpoint endpoint;
        // The copy below writes straight into the endpoint's storage, so an address larger than
        // its capacity is skipped. A look-up can therefore succeed with status 0 and still leave
        // no candidates.
        if (entry->ai_addrlen > endpoint.capacity())
            continue;
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoint.resize(entry->ai_addrlen);
        result.candidates.push_back(endpoint);
    }
    return result;
}

} // namespace

bool resolveWebSocketHost(const WebSocketUrl& url, std::chrono::steady_clock::time_point deadline,
                          std::vector<Endpoint>* candidates, std::string* error)
{
    if (url.hostIsAddress)
    {
        *candidates = {Endpoint(boost::asio::ip::make_address(url.host), url.port)};
        return true;
    }
    // getaddrinfo cannot be interrupted, so it runs on a thread of its own; on time-out the
    // thread is left to finish by itself and its result is dropped.
    std::promise<LookupResult> promise;
    std::future<LookupResult> pending = promise.get_future();
    // The thread owns the promise and copies of host and port, because it may outlive this call
    // and the caller's URL. A future obtained from a promise does not block in its destructor, so
    // returning on time-out does not wait for the look-up.
    std::thread([promise = std::move(promise), host = url.host, port = url.port]() mutable {
        promise.set_value(lookUp(host, port));
    }).detach();
    if (pending.wait_until(deadline) != std::future_status::ready)
    {
        *error = "looking up " + url.host + " timed out";
        return false;
    }
    LookupResult result = pending.get();
    if (result.status != 0 || result.candidates.empty())
    {
        *error = "cannot resolve host name " + url.host + ": " +
                 (result.status != 0 ? gai_strerror(result.status) : "no address");
        return false;
    }
    *candidates = std::move(result.candidates);
    return true;
}
