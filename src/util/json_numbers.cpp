// SPDX-License-Identifier: Apache-2.0
// The one rule for reading a number from a JSON reply or file, whatever type the writer used.
#include "util/json_numbers.h"

#include <cstdlib>

int64_t readJsonInt64(const json_t* object, const char* key)
{
    const json_t* value = json_object_get(object, key);
    if (json_is_integer(value))
        return json_integer_value(value);
    if (json_is_string(value))
        return std::strtoll(json_string_value(value), nullptr, 0);
    return json_is_true(value) ? 1 : 0;
}

int32_t readJsonInt32(const json_t* object, const char* key)
{
    return static_cast<int32_t>(static_cast<uint32_t>(readJsonInt64(object, key)));
}
