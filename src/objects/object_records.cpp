// SPDX-License-Identifier: Apache-2.0
// Object records read from the web API's JSON: one object, and lists of objects.
#include "objects/object_records.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <simdjson.h>

#include "objects/object_client.h"
#include "transport/api_client.h"
#include "util/json_numbers.h"
#include "util/process.h"

// Children lists come from the web API client with this room after them: no padded copy.
static_assert(kRawReplyPadding >= simdjson::SIMDJSON_PADDING);

namespace {

constexpr const char* kMalformedReply = "Empty or malformed response received from server";
// Reading a huge list asks this often whether to stop.
constexpr size_t kInterruptCheckInterval = 4096;

uint32_t lowBits(int64_t value)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

// The program-wide number rule (see readJsonInt64) for a value of the fast reader.
int64_t fastNumber(simdjson::ondemand::value value)
{
    using simdjson::ondemand::json_type;
    using simdjson::ondemand::number_type;
    switch (value.type().value())
    {
    case json_type::number:
        switch (value.get_number_type().value())
        {
        case number_type::signed_integer:
            return value.get_int64().value();
        case number_type::unsigned_integer:
            return static_cast<int64_t>(value.get_uint64().value());
        default:
            return 0;
        }
    case json_type::string:
    {
        // strtoll needs a terminated text.
        std::string text(value.get_string().value());
        return std::strtoll(text.c_str(), nullptr, 0);
    }
    case json_type::boolean:
        return value.get_bool().value() ? 1 : 0;
    default:
        return 0;
    }
}

// A member's key. Keys are compared as written; only one with an escape in it is decoded,
// which would cost a copy into the reader's string buffer for every member.
std::string_view memberKey(simdjson::simdjson_result<simdjson::ondemand::field>& field)
{
    const char* raw = field.key().raw().value();
    // The reader has checked that every string of the document is closed.
    const char* end = raw;
    while (*end != '"' && *end != '\\')
        ++end;
    if (*end == '"')
        return std::string_view(raw, static_cast<size_t>(end - raw));
    return field.unescaped_key().value();
}

void fastObjectInfo(simdjson::ondemand::object object, ObjectInfo& out)
{
    using simdjson::ondemand::json_type;
    // Every member is visited in order, so a repeated key ends with its last value, as it does
    // when the same reply is read into a jansson object.
    for (auto field : object)
    {
        std::string_view key = memberKey(field);
        simdjson::ondemand::value value = field.value().value();
        if (key == "id")
            out.id = lowBits(fastNumber(value));
        else if (key == "status")
            out.status = static_cast<int32_t>(lowBits(fastNumber(value)));
        else if (key == "name" || key == "class")
        {
            std::string& target = key == "name" ? out.name : out.objectClass;
            if (value.type().value() == json_type::string)
                target = value.get_string().value();
            else
                target.clear();
        }
        else if (key == "parents")
        {
            out.parents.clear();
            if (value.type().value() != json_type::array)
                continue;
            for (auto element : value.get_array())
            {
                simdjson::ondemand::value parent = element.value();
                if (parent.type().value() != json_type::number)
                    continue;
                auto kind = parent.get_number_type().value();
                if (kind == simdjson::ondemand::number_type::signed_integer)
                    out.parents.push_back(lowBits(parent.get_int64().value()));
                else if (kind == simdjson::ondemand::number_type::unsigned_integer)
                    out.parents.push_back(static_cast<uint32_t>(parent.get_uint64().value()));
            }
        }
    }
}

// Where one top-level object of a list lies in the text.
struct Span
{
    size_t begin;
    size_t end; // one past its closing brace
};

size_t skipWhitespace(std::string_view text, size_t i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    return i;
}

// From an opening quote to one past the closing one; npos when the string is not closed.
size_t skipString(std::string_view text, size_t i)
{
    for (++i; i < text.size(); ++i)
    {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// From an opening brace or bracket to one past its partner; npos when it is not closed.
size_t skipNested(std::string_view text, size_t i)
{
    size_t depth = 0;
    while (i < text.size())
    {
        char c = text[i];
        if (c == '"')
        {
            i = skipString(text, i);
            if (i == std::string_view::npos)
                return i;
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return i + 1;
        ++i;
    }
    return std::string_view::npos;
}

bool endsScalar(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '[' ||
           c == '{' || c == '"';
}

enum class Split
{
    Done,
    Malformed,
    TooMany, // more than kMaxListObjects objects
};

// Checks that `text` is one JSON array (or object: a list of another shape, with no elements)
// and finds the objects among the array's elements. Elements of other kinds are skipped: their
// insides are not checked further, as they are not read.
Split splitTopLevel(std::string_view text, std::vector<Span>& objects, size_t& longest)
{
    size_t i = skipWhitespace(text, 0);
    if (i < text.size() && text[i] == '{')
    {
        i = skipNested(text, i);
        return i != std::string_view::npos && skipWhitespace(text, i) == text.size() ? Split::Done : Split::Malformed;
    }
    if (i == text.size() || text[i] != '[')
        return Split::Malformed;
    ++i;
    bool expectValue = true;
    bool empty = true;
    while (true)
    {
        i = skipWhitespace(text, i);
        if (i == text.size())
            return Split::Malformed;
        char c = text[i];
        if (c == ']')
        {
            if (expectValue && !empty)
                return Split::Malformed; // a comma before the bracket
            ++i;
            break;
        }
        if (!expectValue)
        {
            if (c != ',')
                return Split::Malformed;
            expectValue = true;
            ++i;
            continue;
        }
        empty = false;
        expectValue = false;
        size_t begin = i;
        if (c == '{' || c == '[')
            i = skipNested(text, i);
        else if (c == '"')
            i = skipString(text, i);
        else
        {
            while (i < text.size() && !endsScalar(text[i]))
                ++i;
            if (i == begin)
                return Split::Malformed;
        }
        if (i == std::string_view::npos)
            return Split::Malformed;
        if (c == '{')
        {
            if (objects.size() == kMaxListObjects)
                return Split::TooMany;
            objects.push_back({begin, i});
            longest = std::max(longest, i - begin);
        }
    }
    return skipWhitespace(text, i) == text.size() ? Split::Done : Split::Malformed;
}

} // namespace

void parseObjectInfo(const json_t* value, ObjectInfo& out)
{
    out.id = lowBits(readJsonInt32(value, "id"));
    out.status = readJsonInt32(value, "status");
    const char* name = json_string_value(json_object_get(value, "name"));
    out.name = name ? name : "";
    const char* objectClass = json_string_value(json_object_get(value, "class"));
    out.objectClass = objectClass ? objectClass : "";
    out.parents.clear();
    const json_t* parents = json_object_get(value, "parents");
    size_t index;
    const json_t* parent;
    json_array_foreach(parents, index, parent)
    {
        if (json_is_integer(parent))
            out.parents.push_back(lowBits(json_integer_value(parent)));
    }
}

void parseObjectList(const json_t* value, std::vector<ObjectInfo>& out)
{
    out.clear();
    size_t index;
    const json_t* element;
    json_array_foreach(value, index, element)
    {
        ObjectInfo object;
        parseObjectInfo(element, object);
        if (object.id != 0)
            out.push_back(std::move(object));
    }
}

// A children list may hold 100,000 objects (megabytes of JSON). Building a jansson tree for it
// costs several times the reply in memory and most of the time of an "ls", so this one reply is
// read with simdjson's On-Demand reader directly into records. Everything else stays with
// jansson, which the rest of the program shares. The rules are the same as above.
//
// simdjson indexes a whole document before it is read (four bytes of index per byte of text,
// about one byte of it used): for a list of many small objects that index is as large as the
// reply. So the list itself is split here, in one pass that checks its form, and each object
// is read as a document of its own; the index then never exceeds one object.
bool parseObjectListText(std::string& text, std::vector<ObjectInfo>& out, std::string* error,
                         const std::function<bool()>& interrupted)
{
    out.clear();
    const size_t length = text.size();
    if (text.capacity() < length + simdjson::SIMDJSON_PADDING)
    {
        // The reader needs a few readable bytes past the end. Growing the text in place would
        // double its allocation; an exact copy, with the original released, keeps one reply.
        std::string padded;
        padded.reserve(length + simdjson::SIMDJSON_PADDING);
        padded.append(text);
        std::string().swap(text);
        text = std::move(padded);
    }
    // Room for as many objects as the text could hold ("{}" and a comma each, up to the cap),
    // taken once: the pages of the part not used are never touched.
    std::vector<Span> objects;
    objects.reserve(std::min(text.size() / 3 + 1, kMaxListObjects + 1));
    adviseLargeBuffer(objects.data(), objects.capacity() * sizeof(Span));
    size_t longest = 0;
    switch (splitTopLevel(text, objects, longest))
    {
    case Split::Done:
        break;
    case Split::Malformed:
        if (error)
            *error = kMalformedReply;
        return false;
    case Split::TooMany:
        if (error)
            *error = "server sent a list of more than " + std::to_string(kMaxListObjects) + " objects";
        return false;
    }
    try
    {
        simdjson::ondemand::parser parser;
        if (parser.allocate(longest) != simdjson::SUCCESS)
            throw simdjson::simdjson_error(simdjson::MEMALLOC);
        out.reserve(objects.size());
        adviseLargeBuffer(out.data(), out.capacity() * sizeof(ObjectInfo));
        for (size_t index = 0; index < objects.size(); ++index)
        {
            const Span& span = objects[index];
            if (interrupted && index % kInterruptCheckInterval == 0 && interrupted())
            {
                out.clear();
                out.shrink_to_fit();
                if (error)
                    *error = kCancelledError;
                return false;
            }
            simdjson::padded_string_view view(text.data() + span.begin, span.end - span.begin,
                                              text.capacity() - span.begin);
            simdjson::ondemand::document document = parser.iterate(view);
            // Read in place: a record moved into the list would be copied once more.
            ObjectInfo& object = out.emplace_back();
            fastObjectInfo(document.get_object().value(), object);
            if (object.id == 0)
                out.pop_back();
        }
        return true;
    }
    catch (const simdjson::simdjson_error&)
    {
        out.clear();
        out.shrink_to_fit();
        if (error)
            *error = kMalformedReply;
        return false;
    }
}
