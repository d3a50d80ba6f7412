// Object records read from the web API's JSON: one object, and lists of objects.
#include "objects/object_records.h"

#include <cstdlib>
#include <string_view>

#include <simdjson.h>

#include "util/json_numbers.h"

namespace {

constexpr const char* kMalformedReply = "Empty or malformed response received from server";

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

void fastObjectInfo(simdjson::ondemand::object object, ObjectInfo& out)
{
    using simdjson::ondemand::json_type;
    // Every member is visited in order, so a repeated key ends with its last value, as it does
    // when the same reply is read into a jansson object.
    for (auto field : object)
    {
        std::string_view key = field.unescaped_key().value();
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
bool parseObjectListText(std::string& text, std::vector<ObjectInfo>& out, std::string* error)
{
    using simdjson::ondemand::json_type;
    out.clear();
    const size_t length = text.size();
    text.reserve(length + simdjson::SIMDJSON_PADDING);
    try
    {
        simdjson::ondemand::parser parser;
        simdjson::padded_string_view padded(text.data(), length, text.capacity());
        simdjson::ondemand::document document = parser.iterate(padded);
        json_type type = document.type().value();
        // A reply of another shape is an empty list.
        if (type == json_type::object)
            return true;
        if (type != json_type::array)
            throw simdjson::simdjson_error(simdjson::TAPE_ERROR);
        simdjson::ondemand::array list = document.get_array();
        out.reserve(list.count_elements().value());
        for (auto element : list)
        {
            simdjson::ondemand::value value = element.value();
            if (value.type().value() != json_type::object)
                continue; // skipped by the reader as it moves on
            ObjectInfo object;
            fastObjectInfo(value.get_object().value(), object);
            if (object.id != 0)
                out.push_back(std::move(object));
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
