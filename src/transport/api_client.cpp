// The web API envelope: URL, headers, JSON bodies, status handling, error texts and re-login.
#include "transport/api_client.h"

#include <cstring>

#include "runtime/byte_stream.h"
#include "runtime/product.h"

namespace {

// Replies are often whole children lists; growing in large steps keeps copying rare.
constexpr size_t kReplyBufferSize = 32768;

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
        (void)list.release();  // `longer` is the same list, now one entry longer
        list.reset(longer);
    }
}

}  // namespace

std::string makeBaseUrl(const std::string& server)
{
    std::string url = server.starts_with("http://") || server.starts_with("https://") ? server : "https://" + server;
    url.erase(url.find_last_not_of('/') + 1);
    return url;
}

ApiClient::ApiClient(const std::string& server, bool verifyCertificate)
    : curlHandle(curl_easy_init()), baseUrl(makeBaseUrl(server)), verifyCertificate(verifyCertificate)
{
}

ApiClient::~ApiClient()
{
    // The handle goes first, so no transfer can outlive the state it was made from.
    curlHandle.reset();
    lastErrorResponse.reset();
    reloginCallback = nullptr;
}

bool ApiClient::request(const char* method, const std::string& path, const json_t* body, JsonRef* response)
{
    if (response)
        response->reset();
    lastError.clear();
    httpStatus = 0;
    lastErrorResponse.reset();

    CURL* curl = curlHandle.get();
    if (!curl)
    {
        lastError = "cURL initialization failed";
        return false;
    }
    // Reset keeps the handle's connection cache, so the next request reuses the open connection.
    curl_easy_reset(curl);

    ByteStream reply(kReplyBufferSize);
    reply.allocationStep = kReplyBufferSize;
    std::string url = baseUrl + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(requestTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ByteStream::curlWriteFunction);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    if (!verifyCertificate)
    {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    HeaderList headers;
    appendHeader(headers, "Accept: application/json");
    if (!token.empty())
        appendHeader(headers, "Authorization: Bearer " + token);
    // libcurl keeps pointers to the headers and the body text; both live until after the transfer.
    JsonText bodyText(body ? json_dumps(body, 0) : nullptr);
    if (bodyText)
    {
        appendHeader(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bodyText.get());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(strlen(bodyText.get())));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK)
    {
        lastError = curl_easy_strerror(result);
        connectionFailed = true;
        return false;
    }

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    httpStatus = static_cast<int32_t>(status);
    // Without decoding flags jansson takes only an object or an array as a whole document.
    JsonRef parsed(reply.size() > 0 ? json_loads(reply.c_str(), 0, nullptr) : nullptr);

    if (httpStatus < 200 || httpStatus > 299)
    {
        setErrorFromResponse(parsed.get(), reply.c_str());
        lastErrorResponse = std::move(parsed);
        return false;
    }
    if (!response)
        return true;
    if (!parsed)
    {
        lastError = "Empty or malformed response received from server";
        return false;
    }
    *response = std::move(parsed);
    return true;
}

void ApiClient::setErrorFromResponse(const json_t* parsed, const char* rawText)
{
    if (const char* reason = json_string_value(json_object_get(parsed, "reason")))
        lastError = reason;
    else if (const char* error = json_string_value(json_object_get(parsed, "error")))
        lastError = error;
    else if (json_is_array(json_object_get(parsed, "methods")))
        lastError = "Two-factor authentication is required but not supported by this tool";
    else if (!parsed && rawText && *rawText)
        lastError = rawText;
    else
        lastError = "HTTP error " + std::to_string(httpStatus);
}

bool ApiClient::requestWithReauth(const char* method, const std::string& path, const json_t* body, JsonRef* response)
{
    if (request(method, path, body, response))
        return true;
    // A 401 inside the callback (its own login or anything it asks) must not start another one.
    if (httpStatus != 401 || reloginInProgress)
        return false;

    bool renewed = false;
    if (reloginCallback)
    {
        reloginInProgress = true;
        renewed = reloginCallback();
        reloginInProgress = false;
    }
    if (!renewed)
    {
        connectionFailed = true;
        return false;
    }
    return request(method, path, body, response);
}

bool ApiClient::login(const std::string& user, const std::string& password)
{
    JsonRef body(json_object());
    json_object_set_new(body.get(), "username", json_string(user.c_str()));
    json_object_set_new(body.get(), "password", json_string(password.c_str()));

    JsonRef reply;
    if (!request("POST", "/v1/login", body.get(), &reply))
    {
        connectionFailed = true;
        return false;
    }
    const char* newToken = json_string_value(json_object_get(reply.get(), "token"));
    if (!newToken)
    {
        lastError = "Server did not provide access token";
        return false;
    }
    token = newToken;
    return true;
}

bool ApiClient::checkSession()
{
    return requestWithReauth("GET", "/v1/status", nullptr, nullptr);
}
