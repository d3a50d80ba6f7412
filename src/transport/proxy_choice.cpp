// SPDX-License-Identifier: Apache-2.0
// Which forward proxy a WebSocket connection goes through, read from the environment the way
// libcurl reads it for the web API requests.
#include "transport/proxy_choice.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "util/environment.h"
#include "util/sockets.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Only IPv4 addresses are compared as addresses: an IPv6 literal is compared as a name, as
// libcurl 7.88 does (it sees the address without its brackets and takes it for a name).
std::optional<uint32_t> ipv4Address(const std::string& text)
{
    in_addr address;
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

// The text of an IPv6 literal in its shortest form when that is shorter, as libcurl's URL
// parser writes it; any other host as it is.
std::string normalizedHost(const std::string& host)
{
    in6_addr address;
    char shortest[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, host.c_str(), &address) == 1 &&
        inet_ntop(AF_INET6, &address, shortest, sizeof(shortest)) != nullptr && std::strlen(shortest) < host.size())
        return shortest;
    return host;
}

// The number after the slash as libcurl reads it (with atoi, which glibc does as strtol cut to
// an int): a negative one, taken as unsigned, is too large for any address.
unsigned int prefixLength(std::string_view text)
{
    const std::string terminated(text);
    return static_cast<unsigned int>(static_cast<int>(std::strtol(terminated.c_str(), nullptr, 10)));
}

// "10.0.0.0/8" or "192.168.1.7" against an IPv4 host. As in libcurl, a prefix length of 0, or
// none that reads as a number, means the whole address; one above 32 matches nothing.
bool ipv4Matches(uint32_t host, std::string_view pattern)
{
    // libcurl copies a pattern into a buffer of 128 bytes first; a longer one matches nothing.
    if (pattern.size() >= 128)
        return false;
    size_t slash = pattern.find('/');
    unsigned int bits = slash == std::string_view::npos ? 0 : prefixLength(pattern.substr(slash + 1));
    std::optional<uint32_t> network = ipv4Address(std::string(pattern.substr(0, slash)));
    if (bits > 32 || !network)
        return false;
    if (bits == 0 || bits == 32)
        return host == *network;
    uint32_t mask = 0xffffffffu << (32 - bits);
    return (host & mask) == (*network & mask);
}

// "example.com" matches itself and "www.example.com", never "notexample.com"; one trailing dot
// of either and one leading dot of the pattern do not count. Port numbers are not understood: a
// pattern with one matches nothing.
bool nameMatches(std::string_view host, std::string_view pattern)
{
    if (pattern.back() == '.')
        pattern.remove_suffix(1);
    if (!pattern.empty() && pattern.front() == '.')
        pattern.remove_prefix(1);
    if (pattern.size() == host.size())
        return equalIgnoringCase(pattern, host);
    return pattern.size() < host.size() && host[host.size() - pattern.size() - 1] == '.' &&
           equalIgnoringCase(pattern, host.substr(host.size() - pattern.size()));
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool percentDecode(std::string_view text, std::string* decoded)
{
    decoded->clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            decoded->push_back(text[i]);
            continue;
        }
        int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (low < 0)
            return false;
        decoded->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

} // namespace

std::string lookUpEnvironment(const char* name)
{
    return nonEmptyEnvironmentVariable(name).value_or(std::string());
}

bool hostBypassesProxy(const std::string& noProxy, const std::string& host)
{
    if (noProxy.empty() || host.empty())
        return false;
    if (noProxy == "*")
        return true;
    const std::optional<uint32_t> address = ipv4Address(host);
    const std::string name = normalizedHost(host);
    std::string_view hostName(name);
    if (!address && hostName.back() == '.')
        hostName.remove_suffix(1);
    size_t position = 0;
    while (position < noProxy.size())
    {
        while (position < noProxy.size() && isBlank(noProxy[position]))
            ++position;
        size_t end = position;
        while (end < noProxy.size() && noProxy[end] != ',' && !isBlank(noProxy[end]))
            ++end;
        std::string_view pattern(noProxy.data() + position, end - position);
        if (!pattern.empty() && (address ? ipv4Matches(*address, pattern) : nameMatches(hostName, pattern)))
            return true;
        position = end;
        while (position < noProxy.size() && isBlank(noProxy[position]))
            ++position;
        while (position < noProxy.size() && noProxy[position] == ',')
            ++position;
    }
    return false;
}

ProxyChoice chooseProxy(const EnvironmentLookup& environment, bool secure, const std::string& host)
{
    // libcurl reads no upper-case HTTP_PROXY: in CGI programs it would come from a request header.
    const char* const secureNames[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    const char* const plainNames[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
    ProxyChoice choice;
    auto pick = [&](const auto& names) {
        for (const char* name : names)
        {
            choice.url = environment(name);
            if (!choice.url.empty())
            {
                choice.variable = name;
                return;
            }
        }
    };
    if (secure)
        pick(secureNames);
    else
        pick(plainNames);
    if (choice.url.empty())
        return {};
    std::string noProxy = environment("no_proxy");
    if (noProxy.empty())
        noProxy = environment("NO_PROXY");
    return hostBypassesProxy(noProxy, host) ? ProxyChoice{} : choice;
}

bool parseProxyUrl(const std::string& url, const std::string& variable, ProxyAddress* proxy, std::string* error)
{
    *proxy = ProxyAddress();
    std::string_view rest(url);
    size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string_view::npos)
    {
        if (!equalIgnoringCase(rest.substr(0, schemeEnd), "http"))
        {
            *error =
                "the proxy in " + variable + " is not an http:// proxy, the only kind WebSocket connections can use";
            return false;
        }
        rest.remove_prefix(schemeEnd + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    *error = "invalid proxy URL in " + variable;
    size_t at = rest.rfind('@');
    if (at != std::string_view::npos)
    {
        std::string_view userInfo = rest.substr(0, at);
        std::string user;
        std::string password;
        size_t colon = userInfo.find(':');
        if (!percentDecode(userInfo.substr(0, colon), &user) ||
            (colon != std::string_view::npos && !percentDecode(userInfo.substr(colon + 1), &password)))
            return false;
        proxy->credentials = user + ":" + password;
        rest.remove_prefix(at + 1);
    }
    // Without a port the authority ends in the host (or in the bracket of an IPv6 literal).
    size_t lastColon = rest.rfind(':');
    bool hasPort = lastColon != std::string_view::npos && rest.find(']', lastColon) == std::string_view::npos;
    std::string authority(rest);
    if (!hasPort)
        authority += ":1080";
    else if (authority.back() == ':')
        authority += "1080";
    std::string ignored;
    if (!parseWebSocketUrl("http://" + authority, &proxy->where, &ignored))
        return false;
    error->clear();
    return true;
}
