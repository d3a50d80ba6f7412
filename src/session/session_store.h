// SPDX-License-Identifier: Apache-2.0
// Access tokens kept per server in "sessions.json" in the per-user folder, usable for four hours.
// Each change reads and rewrites the file under an exclusive lock on "sessions.json.lock", so
// runs that save at the same time keep each other's entries.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "util/json_ref.h"

namespace SessionStore {

constexpr int64_t kTokenLifetimeSeconds = 14400;

// The whole file as an object; an empty object when it is missing, unreadable, larger than
// 16 MiB, or not an object. A file that holds no object is moved aside to
// "sessions.json.damaged" (then ".damaged-2" and so on: no copy is overwritten). One that cannot
// be read, is too large or cannot be moved aside is left alone for the rest of the run: the
// operations below neither use nor replace it. Those cases are told once in `warning`, for the
// caller to show; the other operations pass theirs on the same way.
JsonRef load(std::string* warning = nullptr);

// True once this run leaves the file alone (see load); operations then fail at once, quietly.
bool isLeftAlone();

// The three operations below that rewrite the file first drop every entry past its life, so
// entries of servers not used again do not pile up.

// Replaces the file with `sessions` (indented by 2, no final line end). The text goes to an
// owner-only temporary file first and is renamed over the old one, so a failed write never
// leaves a truncated file and the token never sits in a file others may read. Temporary files
// left by a save that was killed are removed first (the callers below hold the lock).
bool save(const json_t* sessions);

// A usable saved token for the server. An entry that is stale or incomplete is deleted;
// a member that is not an object is left alone. `user` (when given) receives the user the
// token was issued to: empty when the entry does not say (entries saved by older versions);
// `savedAt` (when given) when it was saved.
bool getToken(const std::string& baseUrl, std::string& token, int64_t now = std::time(nullptr),
              std::string* warning = nullptr, std::string* user = nullptr, int64_t* savedAt = nullptr);

// Saves the token for the server as of `now`, replacing its old entry and keeping the others.
// The entry records `user` unless it is empty. Readers that know only "token" and "savedAt"
// pass over the added member.
bool putToken(const std::string& baseUrl, const std::string& token, int64_t now = std::time(nullptr),
              std::string* warning = nullptr, const std::string& user = {});

// Forgets the server's token; the file is not rewritten when there was none. False when the
// file could not be read or written, so the token may still be there.
bool remove(const std::string& baseUrl, std::string* warning = nullptr);

} // namespace SessionStore
