// SPDX-License-Identifier: Apache-2.0
// Argument splitting of built-in commands, in a file of its own so that the fuzz harness links
// it without the shell.
#include "shell/arguments.h"

#include "util/text.h"

bool splitArguments(const std::string& text, std::vector<std::string>& args)
{
    args.clear();
    std::string current;
    bool started = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (quote == '\'')
        {
            if (c == '\'')
                quote = 0;
            else
                current += c;
            continue;
        }
        if (c == '\\')
        {
            // Inside and outside double quotes a backslash takes the next byte literally.
            if (i + 1 < text.size())
                ++i;
            current += text[i];
            started = true;
            continue;
        }
        if (quote == '"')
        {
            if (c == '"')
                quote = 0;
            else
                current += c;
            continue;
        }
        if (isWhitespaceByte(c))
        {
            if (started)
                args.push_back(std::move(current));
            current.clear();
            started = false;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else
            current += c;
        started = true;
    }
    if (quote != 0)
        return false;
    if (started)
        args.push_back(std::move(current));
    return true;
}
