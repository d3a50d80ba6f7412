// Built-in commands: their help tables, argument splitting, and the dispatch of a command line.
#pragma once

#include <array>
#include <string>
#include <vector>

struct CommandHelp
{
    const char* name;
    const char* arguments; // null: the command takes no arguments
    const char* description;
};

// Shown in every mode; "alias" also refuses these names.
extern const std::array<CommandHelp, 12> generalCommandHelp;
// Shown only in AI mode, after the general commands.
extern const std::array<CommandHelp, 2> aiCommandHelp;

// Splits an argument text at white space, honouring quotes and backslashes; false when a quote stays open.
bool splitArguments(const std::string& text, std::vector<std::string>& args);
