// The text form of a location in the object tree, as the prompt, "pwd" and "status" show it.
#include "objects/object_path.h"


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

std::string locationText(const ObjectPath& path)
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
