// SPDX-License-Identifier: Apache-2.0
// Path text in the object tree: writing locations, parsing typed paths, comparing names.
#include "objects/object_path.h"

#include <utf8proc.h>

#include "util/text.h"

namespace {

// The next code point of `text` at `offset` in lower case, advancing `offset`. A byte that does
// not start valid UTF-8 becomes a value outside Unicode that only the same byte gives.
int32_t nextFoldedCodePoint(const std::string& text, size_t& offset)
{
    utf8proc_int32_t codePoint = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                                   static_cast<utf8proc_ssize_t>(text.size() - offset), &codePoint);
    if (length <= 0)
    {
        codePoint = 0x110000 + static_cast<unsigned char>(text[offset]);
        ++offset;
        return codePoint;
    }
    offset += static_cast<size_t>(length);
    return utf8proc_tolower(codePoint);
}

} // namespace

std::string escapePathName(const std::string& name)
{
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name)
    {
        if (c == '/' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string pathText(const ObjectPath& path)
{
    if (path.empty())
        return "/";
    std::string text;
    for (const ObjectInfo& object : path)
    {
        text += '/';
        text += escapePathName(object.name);
    }
    return text;
}

std::string locationText(const ObjectPath& path)
{
    if (path.empty())
        return "/";
    std::string text;
    for (const ObjectInfo& object : path)
    {
        text += '/';
        text += sanitizeForTerminal(escapePathName(object.name), false);
    }
    return text;
}

ParsedPath parsePath(const std::string& input)
{
    std::string text = input;
    trimWhitespace(text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);

    ParsedPath parsed;
    if (text.empty())
        return parsed;
    parsed.absolute = text.front() == '/';
    std::string current;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '/')
        {
            if (!current.empty())
                parsed.components.push_back(std::move(current));
            current.clear();
        }
        else if (c == '\\' && i + 1 < text.size())
            current += text[++i];
        else
            current += c;
    }
    if (!current.empty())
        parsed.components.push_back(std::move(current));
    return parsed;
}

namespace {

// Compares code point by code point, ignoring case, until `text` ends; true when it ended
// matching, with the bytes of the name that matched in `nameEnd`.
bool foldedPrefix(const std::string& objectName, const std::string& text, size_t* nameEnd)
{
    size_t a = 0;
    size_t b = 0;
    while (a < objectName.size() && b < text.size())
    {
        if (nextFoldedCodePoint(objectName, a) != nextFoldedCodePoint(text, b))
            return false;
    }
    *nameEnd = a;
    return b == text.size();
}

} // namespace

bool nameStartsWith(const std::string& objectName, const std::string& text)
{
    size_t nameEnd = 0;
    return objectName.starts_with(text) || foldedPrefix(objectName, text, &nameEnd);
}

bool namesMatch(const std::string& objectName, const std::string& text)
{
    size_t nameEnd = 0;
    return objectName == text || (foldedPrefix(objectName, text, &nameEnd) && nameEnd == objectName.size());
}
