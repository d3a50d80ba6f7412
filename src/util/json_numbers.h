// SPDX-License-Identifier: Apache-2.0
// The one rule for reading a number from a JSON reply or file, whatever type the writer used.
#pragma once

#include <cstdint>

#include <jansson.h>

// The member `key` of `object` as a number: a JSON integer as it is, a JSON string as far as
// strtoll with base 0 reads it, true 1; false, anything else, a missing member or a
// non-object `object` 0.
int64_t readJsonInt64(const json_t* object, const char* key);

// The same rule, keeping the low 32 bits ("-1" read into an identifier gives 4294967295).
int32_t readJsonInt32(const json_t* object, const char* key);
