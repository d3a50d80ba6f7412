// SPDX-License-Identifier: Apache-2.0
// Which forward proxy a connection goes through, read from the environment the way libcurl 7.88
// reads it. Both the web API requests and the WebSocket connections take it from here, so that
// both kinds of traffic take the same road.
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
// else NO_PROXY, lists hosts reached directly (see hostBypassesProxy). `host` as in a URL but
// without the brackets of an IPv6 literal.
ProxyChoice chooseProxy(const EnvironmentLookup& environment, bool secure, const std::string& host);

// The real environment.
std::string lookUpEnvironment(const char* name);

// True when the no_proxy list says `host` is reached directly. As in libcurl 7.88: "*" alone
// for all; else patterns separated by commas or blanks. Against a host name (an IPv6 literal
// counts as one, in its shortest form) a pattern matches the name itself or any name below it,
// ignoring case, one leading and one trailing dot; against an IPv4 address it is an address
// with an optional "/bits" prefix length ("/0", or no number, means the whole address). Brackets
// and port numbers are not understood: such a pattern matches nothing.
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
