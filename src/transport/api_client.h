// The one connection to the server's web API: JSON over HTTP(S), access token, errors, re-login.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>
#include <jansson.h>

#include "runtime/json_ref.h"

class WebSocketClient;

struct CurlHandleDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

class ApiClient
{
public:
    ApiClient(const std::string& server, bool verifyCertificate);
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // Sends one request. `body` (may be null) stays with the caller; a wanted response is
    // handed over in `response` (released by the caller's JsonRef).
    bool request(const char* method, const std::string& path, const json_t* body, JsonRef* response);
    // The same, renewing the session once through `reloginCallback` after HTTP 401.
    bool requestWithReauth(const char* method, const std::string& path, const json_t* body, JsonRef* response);
    bool login(const std::string& user, const std::string& password);
    bool checkSession();
    void setErrorFromResponse(const json_t* parsed, const char* rawText);

    // Credentials and sign-in (prompts at a terminal, "Connecting to ..."): see session/credentials.
    bool connect(const std::string& user, const std::optional<std::string>& password);

    // Connects an unconnected client to baseUrl + path (a path from the server, beginning with "/").
    bool openWebSocket(const std::string& path, WebSocketClient& client);

    std::unique_ptr<CURL, CurlHandleDeleter> curlHandle;
    std::string baseUrl;
    std::string token;
    std::string lastError;
    JsonRef lastErrorResponse;
    int32_t httpStatus = 0;
    uint32_t requestTimeoutMs = 30000;
    uint32_t assistantTimeoutMs = 120000;
    bool verifyCertificate = true;
    bool connectionFailed = false;
    bool reloginInProgress = false;
    std::function<bool()> reloginCallback;
    std::atomic<int32_t> interruptCount{0};
};

// The base URL for a server address: "https://" unless it starts with "http://" or "https://",
// never ending in "/".
std::string makeBaseUrl(const std::string& server);

// Waits for one WebSocket message and parses it as JSON.
// 0: `out` holds an object; 1: nothing within the time-out; 3: not JSON or not an object
// (`out` holds the parsed non-object value, if any); other: the connection failed or closed.
int readJsonMessage(WebSocketClient& client, uint32_t timeoutMs, JsonRef& out);
