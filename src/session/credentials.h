// Sign-in: asking for the credentials that are missing, logging in, and renewing a session the
// server has ended. ApiClient::connect is defined here as well.
#pragma once

#include <functional>
#include <optional>
#include <string>

class ApiClient;

// Renews a rejected session: forgets the server's saved session, asks again for what `user`
// and `password` leave open, logs in and, when `saveSession` is set, saves the new token.
// True when a new token was obtained.
bool relogin(ApiClient& api, const std::string& user, const std::optional<std::string>& password,
             bool saveSession);

// The hook for ApiClient::reloginCallback: `relogin` with the credentials as the command line
// and the environment gave them (never what was typed at a prompt later).
std::function<bool()> makeReloginCallback(ApiClient& api, std::string user, std::optional<std::string> password,
                                          bool saveSession);
