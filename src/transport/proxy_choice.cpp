// SPDX-License-Identifier: Apache-2.0
// Which forward proxy a WebSocket connection goes through, read from the environment the way
// libcurl reads it for the web API requests.
#include "transport/proxy_choice.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "util/environment.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// An address in network order with its family; size 0 when the text is no address.
struct IpAddress
{
    std::array<unsigned char, 16> bytes{};
    size_t size = 0;
};

IpAddress parseAddress(std::string text)
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    IpAddress address;
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1)
        address.size = 4;
    else if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1)
        address.size = 16;
    return address;
}

// "10.0.0.0/8", "::1" or "192.168.1.7": the whole address unless a prefix length is given.
bool addressMatches(const IpAddress& host, std::string_view pattern)
{
    size_t slash = pattern.find('/');
    IpAddress network = parseAddress(std::string(pattern.substr(0, slash)));
    if (network.size != host.size)
        return false;
    size_t bits = host.size * 8;
    if (slash != std::string_view::npos)
    {
        std::string_view length = pattern.substr(slash + 1);
        if (length.empty() || length.size() > 3 || length.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        bits = std::stoul(std::string(length));
        if (bits > host.size * 8)
            return false;
    }
    size_t whole = bits / 8;
    if (std::memcmp(host.bytes.data(), network.bytes.data(), whole) != 0)
        return false;
    if (bits % 8 == 0)
        return true;
    unsigned char mask = static_cast<unsigned char>(0xff << (8 - bits % 8));
    return (host.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

// "example.com" matches itself and "www.example.com", never "notexample.com"; trailing dots
// of either and a leading dot of the pattern do not count.
bool nameMatches(std::string_view host, std::string_view pattern)
{
    if (!pattern.empty() && pattern.back() == '.')
        pattern.remove_suffix(1);
    if (!pattern.empty() && pattern.front() == '.')
        pattern.remove_prefix(1);
    if (pattern.empty())
        return false;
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
    if (noProxy.empty())
        return false;
    if (noProxy == "*")
        return true;
    IpAddress address = parseAddress(host);
    std::string_view name(host);
    if (address.size == 0 && !name.empty() && name.back() == '.')
        name.remove_suffix(1);
    size_t position = 0;
    while (position < noProxy.size())
    {
        size_t end = position;
        while (end < noProxy.size() && noProxy[end] != ',' && !isBlank(noProxy[end]))
            ++end;
        std::string_view pattern(noProxy.data() + position, end - position);
        if (!pattern.empty() && (address.size != 0 ? addressMatches(address, pattern) : nameMatches(name, pattern)))
            return true;
        position = end + 1;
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
