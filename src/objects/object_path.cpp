// The text form of a location in the object tree, as the prompt, "pwd" and "status" show it.
#include "objects/object_path.h"

#include "shell/shell.h"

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

std::string Shell::locationText() const
{
    if (location.empty())
        return "/";
    std::string text;
    for (const ObjectInfo& object : location)
    {
        text += '/';
        text += escapePathName(object.name);
    }
    return text;
}
