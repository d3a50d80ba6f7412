// SPDX-License-Identifier: Apache-2.0
// The rules every web API implementation shares: body text, reply reading and error texts,
// session renewal after HTTP 401, and what each request and stream tells its observer.
#include "transport/web_api.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "util/text.h"

namespace {

// The longest part of a server's error page shown in a message.
constexpr size_t kErrorSummaryLimit = 200;

size_t findIgnoringCase(std::string_view text, std::string_view word, size_t from = 0)
{
    std::string lower(text);
    toLowerAscii(lower);
    return lower.find(word, from);
}

// Collapses runs of white space into one blank and trims the ends.
std::string collapseWhitespace(std::string_view text)
{
    std::string collapsed;
    bool blank = false;
    for (char c : text)
    {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        {
            blank = !collapsed.empty();
            continue;
        }
        if (blank)
            collapsed += ' ';
        blank = false;
        collapsed += c;
    }
    return collapsed;
}

// The text of an HTML page without its tags, line by line.
std::string withoutTags(std::string_view page)
{
    std::string text;
    bool inTag = false;
    for (char c : page)
    {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            text += c;
    }
    return text;
}

std::string firstLineWithText(std::string_view text)
{
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = std::min(text.find('\n', start), text.size());
        std::string line = collapseWhitespace(text.substr(start, end - start));
        if (!line.empty())
            return line;
        start = end + 1;
    }
    return {};
}

// Cuts at a character boundary of UTF-8 text and marks the cut.
std::string cutToLimit(std::string text)
{
    if (text.size() <= kErrorSummaryLimit)
        return text;
    size_t cut = kErrorSummaryLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    text.resize(cut);
    return text + "...";
}

// The user's word for a request member whose text is not valid UTF-8.
std::string invalidTextError(const char* key)
{
    struct Word
    {
        const char* key;
        const char* error;
    };
    static const Word words[] = {
        {"username", "User name is not valid UTF-8"},      {"password", "Password is not valid UTF-8"},
        {"message", "message is not valid UTF-8"},         {"name", "object name is not valid UTF-8"},
        {"script", "script is not valid UTF-8"},           {"parameters", "script parameter is not valid UTF-8"},
        {"command", "console command is not valid UTF-8"},
    };
    for (const Word& word : words)
    {
        if (key != nullptr && std::string_view(key) == word.key)
            return word.error;
    }
    return "text is not valid UTF-8";
}

bool isValidText(const json_t* value)
{
    // jansson's checked constructor takes exactly the texts that JSON can carry.
    JsonRef checked(json_stringn(json_string_value(value), json_string_length(value)));
    return checked.get() != nullptr;
}

// The member (its key; the array's key for an item) of the first text that is not valid UTF-8;
// `found` tells whether there is one.
const char* findInvalidText(const json_t* value, const char* key, bool& found)
{
    if (json_is_string(value))
    {
        found = !isValidText(value);
        return key;
    }
    if (json_is_array(value))
    {
        for (size_t i = 0; i < json_array_size(value) && !found; ++i)
            key = findInvalidText(json_array_get(value, i), key, found);
        return key;
    }
    const char* memberKey;
    const json_t* member;
    json_object_foreach(const_cast<json_t*>(value), memberKey, member)
    {
        const char* culprit = findInvalidText(member, memberKey, found);
        if (found)
            return culprit;
    }
    return key;
}

// Query parameters whose values are credentials, by a part of their name (ASCII case ignored).
bool namesCredential(std::string_view name)
{
    std::string lower(name);
    toLowerAscii(lower);
    for (const char* word : {"token", "passw", "pwd", "secret", "auth", "key", "sig", "session"})
    {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

std::string redactUrl(std::string_view url)
{
    std::string shown;
    const size_t scheme = url.find("://");
    const size_t authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());
    const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
    shown += url.substr(0, authorityStart);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    {
        // "user:password@host": the user stays, the password goes.
        const std::string_view userInfo = authority.substr(0, at);
        const size_t colon = userInfo.find(':');
        shown += userInfo.substr(0, colon);
        if (colon != std::string_view::npos)
            shown += ":***";
        shown += authority.substr(at);
    }
    else
    {
        shown += authority;
    }
    const size_t queryStart = std::min(url.find('?', authorityEnd), url.size());
    const size_t fragment = std::min(url.find('#', authorityEnd), url.size());
    shown += url.substr(authorityEnd, std::min(queryStart, fragment) - authorityEnd);
    if (queryStart < fragment)
    {
        shown += '?';
        std::string_view query = url.substr(queryStart + 1, fragment - queryStart - 1);
        for (bool first = true;; first = false)
        {
            const size_t end = std::min(query.find('&'), query.size());
            const std::string_view parameter = query.substr(0, end);
            if (!first)
                shown += '&';
            const size_t equals = parameter.find('=');
            if (equals != std::string_view::npos && namesCredential(parameter.substr(0, equals)))
                shown += std::string(parameter.substr(0, equals)) + "=***";
            else
                shown += parameter;
            if (end == query.size())
                break;
            query.remove_prefix(end + 1);
        }
    }
    // A fragment is never sent; it may still hold something secret.
    if (fragment < url.size())
        shown += "#***";
    return shown;
}

std::string describeSeconds(std::chrono::milliseconds limit)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(limit.count()) / 1000.0);
    std::string shown = text;
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.ends_with('.'))
        shown.pop_back();
    return shown + " s";
}

bool isBearerTokenSyntax(std::string_view token)
{
    const size_t padding = token.find_last_not_of('=');
    if (padding == std::string_view::npos)
        return false; // empty, or nothing but "="
    for (char c : token.substr(0, padding + 1))
    {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
        if (!allowed)
            return false;
    }
    return true;
}

std::string summarizeErrorBody(const std::string& body)
{
    std::string_view text = body;
    const size_t first = text.find_first_not_of(" \t\r\n");
    const bool html = first != std::string_view::npos && text[first] == '<' &&
                      (findIgnoringCase(text, "<html") != std::string::npos ||
                       findIgnoringCase(text, "<!doctype html") != std::string::npos);
    if (!html)
    {
        // One line is shown as it is (only its line end goes); more is cut to the first line.
        std::string_view withoutEnd = text.substr(0, text.find_last_not_of("\r\n") + 1);
        if (withoutEnd.find('\n') == std::string_view::npos)
            return cutToLimit(std::string(withoutEnd));
        return cutToLimit(firstLineWithText(text));
    }
    const size_t title = findIgnoringCase(text, "<title");
    const size_t titleText = title == std::string::npos ? title : text.find('>', title);
    const size_t titleEnd = titleText == std::string::npos ? titleText : findIgnoringCase(text, "</title", titleText);
    if (titleEnd != std::string::npos)
    {
        std::string shown = collapseWhitespace(text.substr(titleText + 1, titleEnd - titleText - 1));
        if (!shown.empty())
            return cutToLimit(shown);
    }
    const size_t bodyStart = findIgnoringCase(text, "<body");
    return cutToLimit(firstLineWithText(withoutTags(text.substr(bodyStart == std::string::npos ? 0 : bodyStart))));
}

std::string errorTextOfReply(const json_t* parsed, const std::string& rawText, int32_t httpStatus)
{
    // The server's own words, in an error text that the program may extend with lines of its own.
    if (const char* reason = json_string_value(json_object_get(parsed, "reason")))
        return escapeLineFeeds(reason);
    if (const char* error = json_string_value(json_object_get(parsed, "error")))
        return escapeLineFeeds(error);
    if (json_is_array(json_object_get(parsed, "methods")))
        return "Two-factor authentication is required but not supported by this tool";
    if (!parsed && !rawText.empty())
    {
        // A proxy's or web server's page: its title or first line says enough.
        std::string summary = summarizeErrorBody(rawText);
        if (!summary.empty())
            return summary;
    }
    return "HTTP error " + std::to_string(httpStatus);
}

json_t* jsonText(std::string_view text)
{
    return json_stringn_nocheck(text.data(), text.size());
}

bool encodeJsonText(const json_t* value, size_t flags, std::string* text, std::string* error)
{
    std::unique_ptr<char, JsonTextDeleter> dumped(json_dumps(value, flags));
    if (dumped)
    {
        text->assign(dumped.get());
        return true;
    }
    bool found = false;
    const char* key = findInvalidText(value, nullptr, found);
    // Else the value is no object or array (only those make a JSON text without flags).
    *error = found ? invalidTextError(key) : "request body is not a JSON object or array";
    return false;
}

bool MessageStream::sendJson(const json_t* value, std::string* error)
{
    std::string text;
    return encodeJsonText(value, JSON_COMPACT, &text, error) && sendText(text, error);
}

void interpretReply(int32_t status, const char* body, size_t size, ReplyForm form, ApiReply& reply)
{
    reply.httpStatus = status;
    const bool success = status >= 200 && status <= 299;
    if (success && form == ReplyForm::Raw)
    {
        reply.raw.reserve(size + kRawReplyPadding);
        reply.raw.assign(body, size);
        reply.ok = true;
        return;
    }
    // Without decoding flags jansson takes only an object or an array as a whole document.
    JsonRef parsed(size > 0 ? json_loads(body, 0, nullptr) : nullptr);
    if (!success)
    {
        reply.failure = FailureKind::Refused;
        reply.error = errorTextOfReply(parsed.get(), body, status);
        reply.json = std::move(parsed);
        return;
    }
    if (form == ReplyForm::Json)
    {
        if (!parsed)
        {
            reply.failure = FailureKind::Reply;
            reply.error = "Empty or malformed response received from server";
            return;
        }
        reply.json = std::move(parsed);
    }
    reply.ok = true;
}

void WebApi::tell(ApiEvent::Kind kind, const char* method, const std::string& path, const ApiReply& reply) const
{
    if (m_observer)
        m_observer(ApiEvent{kind, method, path, reply.failure, reply.httpStatus});
}

ApiReply WebApi::request(const char* method, const std::string& path, const json_t* body, ReplyForm form,
                         const RequestOptions& options)
{
    std::string bodyText;
    if (body)
    {
        ApiReply refused;
        if (!encodeJsonText(body, 0, &bodyText, &refused.error))
        {
            refused.failure = FailureKind::Request;
            return refused;
        }
    }
    TextBody text(bodyText);
    return send(method, path, body ? &text : nullptr, form, options);
}

ApiReply WebApi::request(const char* method, const std::string& path, const JsonObjectBody& body, ReplyForm form,
                         const RequestOptions& options)
{
    // Escaped as it is sent: a script piped in is not held a second time as JSON text.
    const char* invalidKey = nullptr;
    std::unique_ptr<RequestBody> reader = body.reader(&invalidKey);
    if (!reader)
    {
        ApiReply refused;
        refused.failure = FailureKind::Request;
        refused.error = invalidTextError(invalidKey);
        return refused;
    }
    return send(method, path, reader.get(), form, options);
}

void nameRequestInError(const char* method, const std::string& path, ApiReply& reply)
{
    // Only the bare status says nothing about which of a run's requests failed; the server's
    // own words stay as they are.
    if (reply.failure == FailureKind::Refused && reply.error == "HTTP error " + std::to_string(reply.httpStatus))
        reply.error += std::string(" (") + method + " " + redactUrl(path) + ")";
}

ApiReply WebApi::send(const char* method, const std::string& path, RequestBody* body, ReplyForm form,
                      const RequestOptions& options)
{
    ApiReply reply = exchange(method, path, body, form, options);
    nameRequestInError(method, path, reply);
    tell(ApiEvent::Kind::Request, method, path, reply);
    // A 401 inside the renewal (its own login or anything it asks) must not start another one.
    if (reply.ok || reply.httpStatus != 401 || !options.renewSession || m_renewing)
        return reply;

    std::string error;
    bool renewed = false;
    if (m_renewal)
    {
        m_renewing = true;
        renewed = m_renewal(&error);
        m_renewing = false;
    }
    if (!renewed)
    {
        if (!error.empty())
            reply.error = std::move(error);
        reply.failure = FailureKind::Authentication;
        tell(ApiEvent::Kind::Renewal, method, path, reply);
        return reply;
    }
    tell(ApiEvent::Kind::Renewal, method, path, ApiReply());
    reply = exchange(method, path, body, form, options);
    nameRequestInError(method, path, reply);
    tell(ApiEvent::Kind::Request, method, path, reply);
    return reply;
}

StreamOpen WebApi::openStream(const std::string& path, const RequestOptions& options)
{
    StreamOpen opened;
    // The path comes from the server's reply; anything not starting with "/" would change the
    // host the URL names ("@other.host/x" turns the base URL into user information).
    if (path.starts_with('/'))
        opened.stream = connectStream(path, options, &opened.error);
    if (!opened.stream)
        opened.failure = FailureKind::Connection;
    ApiReply told;
    told.failure = opened.failure;
    tell(ApiEvent::Kind::Stream, "GET", path, told);
    return opened;
}

ApiReply WebApi::login(const std::string& user, const std::string& password)
{
    JsonRef body(json_object());
    json_object_set_new(body.get(), "username", jsonText(user));
    json_object_set_new(body.get(), "password", jsonText(password));
    ApiReply reply = request("POST", "/v1/login", body.get(), ReplyForm::Json, {.renewSession = false});
    if (!reply.ok)
    {
        if (reply.failure != FailureKind::Connection && reply.failure != FailureKind::Request)
            reply.failure = FailureKind::Authentication;
        tell(ApiEvent::Kind::Login, "POST", "/v1/login", reply);
        return reply;
    }
    const json_t* tokenValue = json_object_get(reply.json.get(), "token");
    reply.ok = false;
    reply.failure = FailureKind::Reply;
    if (!json_is_string(tokenValue) || json_string_length(tokenValue) == 0)
    {
        reply.error = "Server did not provide access token";
        return reply;
    }
    // The whole string: one with a NUL inside must not pass as the part before it.
    const std::string_view newToken(json_string_value(tokenValue), json_string_length(tokenValue));
    if (newToken.size() > kTokenSizeLimit)
    {
        reply.error = "Server provided an access token longer than " + std::to_string(kTokenSizeLimit) + " bytes";
        return reply;
    }
    if (!isBearerTokenSyntax(newToken))
    {
        reply.error = "server provided an access token with characters not allowed in a token";
        return reply;
    }
    reply.ok = true;
    reply.failure = FailureKind::None;
    m_token = newToken;
    return reply;
}
