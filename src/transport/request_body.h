// SPDX-License-Identifier: Apache-2.0
// Request bodies written as JSON text straight from the caller's strings: runs between escapes
// copied whole, UTF-8 checked on the way, the room for the whole body taken once.
#pragma once

#include <cstddef>
#include <memory>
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

// A request body as the transfer reads it: its size, known before the first byte is sent, then
// its bytes piece by piece from the start (from the start again each time the request is sent).
class RequestBody
{
public:
    virtual ~RequestBody() = default;
    virtual size_t size() const = 0;
    // Starts again from the first byte.
    virtual void rewind() = 0;
    // The next bytes, at most `room` of them, into `buffer`; 0 at the end.
    virtual size_t read(char* buffer, size_t room) = 0;
    // The whole body, read from the start (the reading starts again afterwards).
    std::string text();
};

// A body that is a whole text already; it keeps a view of it.
class TextBody final : public RequestBody
{
public:
    explicit TextBody(std::string_view text) : m_text(text) {}
    size_t size() const override { return m_text.size(); }
    void rewind() override { m_offset = 0; }
    size_t read(char* buffer, size_t room) override;

private:
    std::string_view m_text;
    size_t m_offset = 0;
};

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

    // The same text, escaped as it is read instead of held whole: only the short parts (keys,
    // lists, flags) are kept, the texts are read from the caller's strings. Null when a text
    // is not valid UTF-8, with `invalidKey` set as by write. It refers to this object.
    std::unique_ptr<RequestBody> reader(const char** invalidKey) const;

private:
    class Reader;
    // The size of the text write gives; npos with `invalidKey` set when a text is not UTF-8.
    size_t measure(const char** invalidKey) const;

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
