// SPDX-License-Identifier: Apache-2.0
// How a script's error and result read at the terminal.
#include "scripts/script_text.h"

#include <memory>

#include "util/json_numbers.h"
#include "util/json_ref.h"
#include "util/text.h"

// Turns borrowed jansson values into terminal text; json_object_get and the type checks accept
// null or a value of another type, so a missing diagnostic needs no branch of its own.
std::string formatScriptError(const char* aliasName, const std::string& text, const json_t* diagnostic)
{
    if (const json_t* inner = json_object_get(diagnostic, "error"); json_is_object(inner))
        diagnostic = inner;

    std::string line;
    if (aliasName != nullptr)
    {
        line += "alias \"";
        line += aliasName;
        line += "\": ";
    }
    line += sanitizeForMessage(text);
    const json_t* message = json_object_get(diagnostic, "message");
    // The line number appears only beside a non-empty message: an empty message with lineNumber 3
    // adds nothing.
    if (json_is_string(message) && json_string_length(message) > 0)
    {
        int32_t lineNumber = readJsonInt32(diagnostic, "lineNumber");
        if (lineNumber > 0)
            line += " (line " + std::to_string(lineNumber) + ")";
        line += ": ";
        line += sanitizeForMessage(std::string_view(json_string_value(message), json_string_length(message)));
    }
    return line;
}

std::string formatScriptResult(const json_t* value)
{
    if (value == nullptr || json_is_null(value))
        return {};
    // Copying by length keeps a NUL inside the string, where a C string copy would stop.
    if (json_is_string(value))
        return std::string(json_string_value(value), json_string_length(value)) + "\n";
    // Without JSON_ENCODE_ANY jansson dumps only arrays and objects, so 42 would yield null.
    std::unique_ptr<char, JsonTextDeleter> text(json_dumps(value, JSON_INDENT(2) | JSON_ENCODE_ANY));
    if (!text)
        return {};
    return std::string(text.get()) + "\n";
}
