// SPDX-License-Identifier: Apache-2.0
// Which forward proxy a WebSocket connection goes through, read from the environment the way
// libcurl reads it for the web API requests, so that both kinds of traffic take the same road.
#pragma once

#include <functional>
#include <string>

#include "transport/websocket_url.h"

// Value of an environment variable; the empty text when it is unset.
using EnvironmentLookup = std::function<std::string(const char* name)>;

struct ProxyChoice
{
    // The proxy URL as written in the variable; empty: connect directly.
    std::string url;
    // The variable it came from, for messages (the URL may hold a password).
    std::string variable;
};

// For "https" (`secure`): https_proxy, else HTTPS_PROXY; for "http": http_proxy only (lower
// case, as libcurl); then all_proxy, else ALL_PROXY. Empty values count as unset. no_proxy,
// else NO_PROXY, lists hosts reached directly: "*" alone for all, else names separated by
// commas or blanks that match the host itself or any name below it (a leading "." is
// ignored), and IP addresses, optionally with a "/bits" prefix length.
ProxyChoice chooseProxy(const EnvironmentLookup& environment, bool secure, const std::string& host);

// The real environment.
std::string lookUpEnvironment(const char* name);

// True when the no_proxy list says `host` is reached directly.
bool hostBypassesProxy(const std::string& noProxy, const std::string& host);

struct ProxyAddress
{
    // Host and port of the proxy (secure and target unused).
    WebSocketUrl where;
    // "user:password" as sent in Proxy-Authorization, percent-decoded; empty: none.
    std::string credentials;

    // "proxy host:port" for messages; never shows the credentials.
    std::string describe() const { return "proxy " + where.hostAndPort(); }
};

// "[http://][user[:password]@]host[:port][/]"; the port defaults to 1080 as in libcurl. False,
// with a reason that names `variable` but never the password, for other schemes and bad URLs.
bool parseProxyUrl(const std::string& url, const std::string& variable, ProxyAddress* proxy, std::string* error);
