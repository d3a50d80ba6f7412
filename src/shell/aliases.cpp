// SPDX-License-Identifier: Apache-2.0
// Aliases: the user's own commands as ORVSL code, the four built-in defaults, definitions
// and how they are shown.
#include "shell/aliases.h"

#include "terminal/output.h"
#include "util/text.h"

namespace {

// Sorts the argument text of an alias command into a request and renders aliases as text, both
// working beside one fixed table of built-in scripts. parseAliasDefinition fills name and code but
// stores nothing, so putting a definition into an AliasTable is left to its caller. The table
// lookups hand out pointers into static storage, which stay valid for the whole run. The two
// format functions return strings and print nothing.
const DefaultAlias kDefaultAliases[] = {
    {"alarms",
     "if ($object == null)\n"
     "{\n"
     "   println(\"No current object\");\n"
     "   return;\n"
     "}\n"
     "severity = [\"Normal\", \"Warning\", \"Minor\", \"Major\", \"Critical\"];\n"
     "count = 0;\n"
     "for(a : $object.alarms)\n"
     "{\n"
     "   println(a.id .. \"  \" .. severity[a.severity] .. \"  \" .. a.message);\n"
     "   count++;\n"
     "}\n"
     "if (count == 0)\n"
     "   println(\"No active alarms\");"},
    {"dci",
     "try\n"
     "{\n"
     "   list = FindAllDCIs($object, null, $1);\n"
     "}\n"
     "catch\n"
     "{\n"
     "   println(\"Current object does not have data collection\");\n"
     "   return;\n"
     "}\n"
     "for(d : list)\n"
     "{\n"
     "   if (d.dataType != null)\n"
     "      println(d.id .. \"  \" .. d.description .. \" = \" .. d.currentValue);\n"
     "}"},
    {"info",
     "if ($object == null)\n"
     "{\n"
     "   println(\"No current object\");\n"
     "   return;\n"
     "}\n"
     "status = [\"Normal\", \"Warning\", \"Minor\", \"Major\", \"Critical\", \"Unknown\", \"Unmanaged\", "
     "\"Disabled\", \"Testing\"];\n"
     "println(\"Name:    \" .. $object.name);\n"
     "println(\"ID:      \" .. $object.id);\n"
     "println(\"Class:   \" .. classof($object));\n"
     "println(\"Status:  \" .. status[$object.status]);\n"
     "if ($object.alias != \"\")\n"
     "   println(\"Alias:   \" .. $object.alias);\n"
     "if ($object.ipAddr != null && $object.ipAddr != \"\" && $object.ipAddr != \"0.0.0.0\")\n"
     "   println(\"Address: \" .. $object.ipAddr);\n"
     "if ($object.comments != \"\")\n"
     "   println(\"Comments:\\n\" .. $object.comments);"},
    {"interfaces",
     "if ($node == null)\n"
     "{\n"
     "   println(\"Current object is not a node\");\n"
     "   return;\n"
     "}\n"
     "state = [\"Unknown\", \"Up\", \"Down\", \"Testing\", \"Dormant\", \"Not present\"];\n"
     "for(i : $node.interfaces)\n"
     "   println(i.ifIndex .. \"  \" .. state[i.operState] .. \"  \" .. i.name);"},
};

// Explicit ranges rather than isalpha, so the result does not depend on the locale, and bytes
// above 0x7F fail whether char is signed or not.
bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

std::span<const DefaultAlias> defaultAliases()
{
    // The span takes its length from the array, so a new table entry needs no count changed here.
    return kDefaultAliases;
}

const char* defaultAliasCode(const std::string& name)
{
    // The comparison is exact, so "Info" finds nothing; a typed name has to be lower-cased first,
    // as parseAliasDefinition does.
    for (const DefaultAlias& alias : kDefaultAliases)
    {
        if (name == alias.name)
            return alias.code;
    }
    return nullptr;
}

bool isValidAliasName(const std::string& name)
{
    if (name.empty() || !(isAsciiLetter(name[0]) || name[0] == '_'))
        return false;
    for (char c : name)
    {
        if (!(isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

AliasRequest parseAliasDefinition(const std::string& args, std::string& name, std::string& code)
{
    std::string text = args;
    trimWhitespace(text);
    if (text.empty())
        return AliasRequest::List;

    size_t end = 0;
    // The name also ends at "=" or "{", so "x=1" and "x{ a(); }" need no space. For "= 1" the loop
    // stops at once and leaves an empty name, which the name rule rejects.
    while (end < text.size() && !isWhitespaceByte(text[end]) && text[end] != '=' && text[end] != '{')
        ++end;
    // Written before the check, so an Invalid result can still carry the lower-cased name: "A.b =
    // 1" gives "a.b". A List result leaves the caller's name untouched.
    name = text.substr(0, end);
    toLowerAscii(name);
    if (!isValidAliasName(name))
        return AliasRequest::Invalid;
    if (end == text.size())
        return AliasRequest::Show;

    std::string rest = text.substr(end);
    trimWhitespace(rest);
    if (rest.empty())
        return AliasRequest::Show;

    if (rest.front() == '{')
    {
        // Braces are not matched; the text just has to end in one. "x {{}}" therefore gives "{}",
        // while "x { a } b" is Invalid because its last byte is "b".
        if (rest.size() < 2 || rest.back() != '}')
            return AliasRequest::Invalid;
        code = rest.substr(1, rest.size() - 2);
    }
    else if (rest.front() == '=')
        code = rest.substr(1);
    else
        return AliasRequest::Invalid;
    // Trimming comes before the emptiness test, so "x = " followed by blanks and "x { }" count as
    // Invalid instead of defining an alias without code.
    trimWhitespace(code);
    return code.empty() ? AliasRequest::Invalid : AliasRequest::Define;
}

std::string formatAlias(const std::string& name, const std::string& code, bool isDefault)
{
    std::string text;
    appendColored(text, "36", name);
    if (isDefault)
        appendColored(text, "90", " (default)");
    if (code.find('\n') == std::string::npos)
    {
        text += " = ";
        text += code;
        text += '\n';
        return text;
    }
    text += "\n{\n";
    size_t start = 0;
    // Runs once more than there are line feeds, so code ending in one gets a last line holding
    // just the indent.
    for (;;)
    {
        size_t end = code.find('\n', start);
        text += "   ";
        // The third argument is a length, not an end position: in "a\n\nb" the second line starts
        // and ends at 2, so zero bytes are appended.
        text.append(code, start, end == std::string::npos ? std::string::npos : end - start);
        text += '\n';
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    text += "}\n";
    return text;
}

std::string formatAliasList(const AliasTable& aliases)
{
    // A user alias named like a default one is listed once, as the user's.
    std::map<std::string, bool> names; // name -> still the default
    for (const DefaultAlias& alias : kDefaultAliases)
        names.emplace(alias.name, true);
    // Assignment overwrites: a user's "info" turns the existing true into false, while "zz" adds
    // an entry. The map's ordering then gives the byte order of the list.
    for (const auto& [name, code] : aliases)
        names[name] = false;

    std::string text;
    for (const auto& [name, isDefault] : names)
    {
        text += "  ";
        appendColored(text, "36", name);
        if (isDefault)
            appendColored(text, "90", " (default)");
        text += '\n';
    }
    return text;
}
