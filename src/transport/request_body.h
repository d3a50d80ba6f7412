// SPDX-License-Identifier: Apache-2.0
// Request bodies written as JSON text straight from the caller's strings: runs between escapes
// copied whole, UTF-8 checked on the way, the room for the whole body taken once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The bytes `text` takes as a JSON string (quotes included) as appendJsonString writes it; npos
// when it is not valid UTF-8 (JSON text cannot carry it).
size_t jsonStringSize(std::string_view text);

// Appends `text` as a JSON string, byte for byte as jansson writes one without flags: '"' and
// '\' with a backslash, \b \f \n \r \t, the other controls as \u00XX (upper-case hex), all else
// (DEL, "/", any valid UTF-8) as it is. False, with `out` unchanged, when `text` is not valid
// UTF-8 (overlong forms, surrogates and code points above U+10FFFF are not).
bool appendJsonString(std::string& out, std::string_view text);

// A JSON object of texts, lists of texts and flags, written once all its members are known.
// It keeps views of the texts given to it: they must outlive it.
class JsonObjectBody
{
public:
    JsonObjectBody& text(const char* key, std::string_view value);
    JsonObjectBody& textList(const char* key, const std::vector<std::string>& values);
    JsonObjectBody& flag(const char* key, bool value);

    // The object as jansson dumps it without flags ({"a": "x", "b": ["y", "z"], "c": true}, in
    // the order given), into `text` with its room reserved once. False when a text is not valid
    // UTF-8, with `invalidKey` set to the key of the first such member.
    bool write(std::string* text, const char** invalidKey) const;

private:
    enum class Kind
    {
        Text,
        TextList,
        Flag,
    };
    struct Member
    {
        const char* key;
        Kind kind;
        std::string_view text;
        const std::vector<std::string>* list = nullptr;
        bool flag = false;
    };
    std::vector<Member> m_members;
};
