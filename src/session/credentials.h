// SPDX-License-Identifier: Apache-2.0
// Sign-in: asking for the credentials that are missing, logging in, and renewing a session the
// server has ended. This is a conversation at the terminal, so it prints its own prompts and
// messages.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "transport/web_api.h"

// Asks at the terminal for what `user` and `password` leave open ("Connecting to ..." follows),
// then logs in. On failure the reason is in `error`, for the caller to report (once).
bool signIn(WebApi& api, const std::string& user, const std::optional<std::string>& password, std::string* error);

// Renews a rejected session: forgets the server's saved session, asks again for what `user`
// and `password` leave open, logs in and, when `saveSession` is set, saves the new token.
// True when a new token was obtained, else false with the reason in `error`.
bool relogin(WebApi& api, const std::string& user, const std::optional<std::string>& password, bool saveSession,
             std::string* error);

// The hook for WebApi::setRenewalHook: `relogin` with the credentials as the command line
// and the environment gave them (never what was typed at a prompt later).
WebApi::RenewalHook makeReloginCallback(WebApi& api, std::string user, std::optional<std::string> password,
                                        bool saveSession);
