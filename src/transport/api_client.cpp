// The web API envelope: URL, headers, JSON bodies, status handling, error texts and re-login.
#include "transport/api_client.h"

#include <cstring>
#include <optional>

#include <curl/curl.h>

#include "util/byte_stream.h"
#include "util/text.h"
#include "util/version.h"

namespace {

// Replies are often whole children lists; growing in large steps keeps copying rare.
constexpr size_t kReplyBufferSize = 32768;
// The largest reply kept: a server cannot make the client take all memory.
constexpr size_t kReplySizeLimit = size_t{256} << 20;
// A server that redirects in a circle must not keep the client busy.
constexpr int kRedirectLimit = 10;

struct CurlHandleDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using JsonText = std::unique_ptr<char, JsonTextDeleter>;

// curl_slist_append returns null and leaves the list alone when it runs out of memory;
// the header is then dropped rather than the whole list.
void appendHeader(HeaderList& list, const std::string& header)
{
    if (curl_slist* longer = curl_slist_append(list.get(), header.c_str()))
    {
        (void)list.release(); // `longer` is the same list, now one entry longer
        list.reset(longer);
    }
}

struct CurlUrlDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Scheme, host (lower case) and port of an absolute URL, the port filled in from the scheme
// when the URL leaves it out; nothing when libcurl cannot parse the URL.
std::optional<std::string> originOf(const std::string& url)
{
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    std::string origin;
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT})
    {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
            return std::nullopt;
        origin += text;
        origin += '\n';
        curl_free(text);
    }
    toLowerAscii(origin);
    return origin;
}

} // namespace

bool isSameOrigin(const std::string& url, const std::string& baseUrl)
{
    std::optional<std::string> origin = originOf(url);
    return origin && origin == originOf(baseUrl);
}

// The libcurl easy handle, kept for the client's life so that its connection is reused.
class ApiClient::Transfer
{
public:
    Transfer() : handle(curl_easy_init()) {}
    std::unique_ptr<CURL, CurlHandleDeleter> handle;
};

std::string makeBaseUrl(const std::string& server)
{
    std::string url = server.starts_with("http://") || server.starts_with("https://") ? server : "https://" + server;
    url.erase(url.find_last_not_of('/') + 1);
    return url;
}

std::string errorTextOfReply(const json_t* parsed, const std::string& rawText, int32_t httpStatus)
{
    if (const char* reason = json_string_value(json_object_get(parsed, "reason")))
        return reason;
    if (const char* error = json_string_value(json_object_get(parsed, "error")))
        return error;
    if (json_is_array(json_object_get(parsed, "methods")))
        return "Two-factor authentication is required but not supported by this tool";
    if (!parsed && !rawText.empty())
        return rawText;
    return "HTTP error " + std::to_string(httpStatus);
}

ApiClient::ApiClient(const std::string& server, bool verifyCertificate)
    : m_transfer(std::make_unique<Transfer>()), m_baseUrl(makeBaseUrl(server)), m_verifyCertificate(verifyCertificate)
{
}

ApiClient::~ApiClient() = default;

ApiReply ApiClient::request(const char* method, const std::string& path, const json_t* body, ReplyForm form)
{
    ApiReply reply;
    CURL* curl = m_transfer->handle.get();
    if (!curl)
    {
        reply.error = "cURL initialization failed";
        return reply;
    }

    HeaderList headers;
    appendHeader(headers, "Accept: application/json");
    if (!m_token.empty())
        appendHeader(headers, "Authorization: Bearer " + m_token);
    // libcurl keeps pointers to the headers and the body text; both live until after the transfer.
    JsonText bodyText(body ? json_dumps(body, 0) : nullptr);
    HeaderList headersWithBody;
    if (bodyText)
    {
        for (const curl_slist* header = headers.get(); header; header = header->next)
            appendHeader(headersWithBody, header->data);
        appendHeader(headersWithBody, "Content-Type: application/json");
    }

    ByteStream received(kReplyBufferSize);
    received.allocationStep = kReplyBufferSize;
    received.sizeLimit = kReplySizeLimit;
    std::string url = m_baseUrl + path;
    std::string currentMethod = method;
    bool sendBody = bodyText != nullptr;
    for (int redirects = 0;; ++redirects)
    {
        received.clear();
        // Reset keeps the handle's connection cache, so the next request reuses the open connection.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, currentMethod.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_requestTimeout.count()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ByteStream::curlWriteFunction);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
        // Refused at once when the reply announces its size, else when the bytes reach the limit.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kReplySizeLimit));
        // Redirects are followed below, and only within the server: libcurl would carry the
        // credentials and the token to wherever the server points.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
        if (!m_verifyCertificate)
        {
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        }
        if (sendBody)
        {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bodyText.get());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(strlen(bodyText.get())));
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, sendBody ? headersWithBody.get() : headers.get());

        CURLcode result = curl_easy_perform(curl);
        if (result != CURLE_OK)
        {
            reply.error = received.limitExceeded() || result == CURLE_FILESIZE_EXCEEDED
                              ? "Server reply is larger than 256 MiB"
                              : curl_easy_strerror(result);
            m_connectionFailed = true;
            return reply;
        }

        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        reply.httpStatus = static_cast<int32_t>(status);
        const char* location = nullptr;
        if (status < 300 || status > 399 || curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
            location == nullptr)
            break;
        if (!isSameOrigin(location, m_baseUrl))
        {
            reply.error = std::string("Redirect to ") + location + " refused: not the same scheme, host and port";
            return reply;
        }
        if (redirects == kRedirectLimit)
        {
            reply.error = "Too many redirects";
            return reply;
        }
        url = location;
        // As browsers do: 303 always, and 301 and 302 after a POST, continue with a GET.
        if (status == 303 ? currentMethod != "GET" : (status == 301 || status == 302) && currentMethod == "POST")
        {
            currentMethod = "GET";
            sendBody = false;
        }
    }

    const bool success = reply.httpStatus >= 200 && reply.httpStatus <= 299;
    if (success && form == ReplyForm::Raw)
    {
        reply.raw.assign(received.data(), received.size());
        reply.ok = true;
        return reply;
    }
    // Without decoding flags jansson takes only an object or an array as a whole document.
    JsonRef parsed(received.size() > 0 ? json_loads(received.c_str(), 0, nullptr) : nullptr);
    if (!success)
    {
        reply.error = errorTextOfReply(parsed.get(), received.c_str(), reply.httpStatus);
        reply.json = std::move(parsed);
        return reply;
    }
    if (form == ReplyForm::Json)
    {
        if (!parsed)
        {
            reply.error = "Empty or malformed response received from server";
            return reply;
        }
        reply.json = std::move(parsed);
    }
    reply.ok = true;
    return reply;
}

ApiReply ApiClient::requestWithReauth(const char* method, const std::string& path, const json_t* body,
                                      ReplyForm form)
{
    ApiReply reply = request(method, path, body, form);
    // A 401 inside the hook (its own login or anything it asks) must not start another one.
    if (reply.ok || reply.httpStatus != 401 || m_reloginInProgress)
        return reply;

    bool renewed = false;
    if (m_reloginHook)
    {
        m_reloginInProgress = true;
        std::string error;
        renewed = m_reloginHook(&error);
        if (!renewed && !error.empty())
            reply.error = std::move(error);
        m_reloginInProgress = false;
    }
    if (!renewed)
    {
        m_connectionFailed = true;
        return reply;
    }
    return request(method, path, body, form);
}

ApiReply ApiClient::login(const std::string& user, const std::string& password)
{
    // jansson makes no string of text that is not UTF-8; the member would silently be missing.
    json_t* userText = json_stringn(user.data(), user.size());
    json_t* passwordText = json_stringn(password.data(), password.size());
    if (!userText || !passwordText)
    {
        json_decref(userText);
        json_decref(passwordText);
        ApiReply reply;
        reply.error = !userText ? "User name is not valid UTF-8" : "Password is not valid UTF-8";
        return reply;
    }
    JsonRef body(json_object());
    json_object_set_new(body.get(), "username", userText);
    json_object_set_new(body.get(), "password", passwordText);

    ApiReply reply = request("POST", "/v1/login", body.get(), ReplyForm::Json);
    if (!reply.ok)
    {
        m_connectionFailed = true;
        return reply;
    }
    const char* newToken = json_string_value(json_object_get(reply.json.get(), "token"));
    if (!newToken)
    {
        reply.ok = false;
        reply.error = "Server did not provide access token";
        return reply;
    }
    if (strlen(newToken) > kTokenSizeLimit)
    {
        reply.ok = false;
        reply.error = "Server provided an access token longer than 16 KiB";
        return reply;
    }
    m_token = newToken;
    return reply;
}

ApiReply ApiClient::checkSession()
{
    return requestWithReauth("GET", "/v1/status");
}

ConnectionStats ApiClient::lastConnectionStats() const
{
    ConnectionStats stats;
    if (CURL* curl = m_transfer->handle.get())
    {
        curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &stats.newConnections);
        curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &stats.localPort);
    }
    return stats;
}
