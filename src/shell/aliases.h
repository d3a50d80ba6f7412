// SPDX-License-Identifier: Apache-2.0
// Aliases: the user's own commands as ORVSL code, the four built-in defaults, definitions
// and how they are shown.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

// The user's aliases by name (lower-case), in byte order.
using AliasTable = std::map<std::string, std::string>;

struct DefaultAlias
{
    const char* name;
    const char* code;
};

// "alarms", "dci", "info", "interfaces", in this order.
std::span<const DefaultAlias> defaultAliases();

// The code of the default alias of exactly this name, or null.
const char* defaultAliasCode(const std::string& name);

// At least one byte; a letter or "_" first, then letters, digits, "_" or "-" (ASCII).
bool isValidAliasName(const std::string& name);

enum class AliasRequest : uint32_t
{
    List = 0,
    Show = 1,
    Define = 2,
    Invalid = 3,
};

// Reads the argument text of "alias": nothing lists, a name shows, "name = code" or
// "name { code }" defines (the name lower-cased, the code trimmed).
AliasRequest parseAliasDefinition(const std::string& args, std::string& name, std::string& code);

// One alias as "alias NAME" shows it: "name = code" on one line, or a block in braces with
// every line indented by three spaces when the code has several lines.
std::string formatAlias(const std::string& name, const std::string& code, bool isDefault);

// Every alias name, user and default, in byte order; defaults not hidden by a user alias are
// marked " (default)".
std::string formatAliasList(const AliasTable& aliases);
