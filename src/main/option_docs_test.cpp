// SPDX-License-Identifier: Apache-2.0
// The README, the manual page and both completion files name the options of the option table:
// the same forms, arguments, front ends and (for the completion files) argument completion.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/command_line.h"

namespace {

// Checks the documentation and completion files against optionTable(), so that an option cannot be
// changed in one place alone. Each test reads its file, picks out the options with regular
// expressions, puts each into one line with describe and compares the list with that of expected.
// The README and the manual page must also keep the order of the table, while the completion lists
// are sorted first. Paths start at ORV_SOURCE_DIR, or at the current folder if it is unset; a file
// that cannot be opened reads as empty text, which then fails the test.
std::string readSourceFile(const std::string& relative)
{
    const char* root = std::getenv("ORV_SOURCE_DIR");
    std::ifstream file(std::string(root != nullptr ? root : ".") + "/" + relative);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The names start with a space because describe appends them directly to " ARG".
const char* completionName(ArgumentCompletion completion)
{
    switch (completion)
    {
    case ArgumentCompletion::SavedServers:
        return " servers";
    case ArgumentCompletion::UserNames:
        return " users";
    case ArgumentCompletion::Nothing:
        break;
    }
    return "";
}

// One option as a file states it, in one line that a failing comparison shows.
std::string describe(char shortName, const std::string& longName, bool argument, bool shellOnly,
                     const char* completion = "")
{
    // A short name of 0 means that there is none. For example 'c', "command", an argument and
    // orvshell only give "-c --command ARG (orvshell only)".
    std::string text = shortName != 0 ? std::string("-") + shortName + " " : "";
    text += "--" + longName;
    if (argument)
        text += std::string(" ARG") + completion;
    if (shellOnly)
        text += " (orvshell only)";
    return text;
}

std::vector<std::string> expected(bool withCompletion)
{
    std::vector<std::string> options;
    // A null argument in the table marks an option that takes none.
    for (const OptionSpec& option : optionTable())
        options.push_back(describe(option.shortName, option.longName, option.argument != nullptr,
                                   option.frontEnds == OptionFrontEnds::ShellOnly,
                                   withCompletion ? completionName(option.completion) : ""));
    return options;
}

std::vector<std::string> sorted(std::vector<std::string> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

char shortOf(const std::ssub_match& match)
{
    return match.matched ? match.str()[0] : 0;
}

// README: the rows of the options table, "| `-c`, `--command <line>` | ... |".
TEST(OptionDocs, ReadmeTable)
{
    // The groups are the short letter, the long name, the argument in angle brackets and the
    // description; the first and third may be absent.
    const std::regex row(R"(\| `(?:-(\w)`, `)?--([a-z-]+)( <\w+>)?` \| (.*) \|)");
    std::vector<std::string> named;
    for (const std::string& line : linesOf(readSourceFile("README.md")))
    {
        std::smatch m;
        // A row that starts like an option but does not fit the pattern is reported, since
        // skipping it would hide the real cause of a failed comparison.
        if (line.starts_with("| `-") && std::regex_match(line, m, row))
            named.push_back(describe(shortOf(m[1]), m[2], m[3].matched, m[4].str().ends_with("(orvshell only)")));
        else if (line.starts_with("| `-"))
            ADD_FAILURE() << "README option row of an unknown form: " << line;
    }
    EXPECT_EQ(named, expected(false));
}

// The manual page: "*-c, --command* _line_" in OPTIONS, then the description, indented.
TEST(OptionDocs, ManualPage)
{
    const std::regex item(R"(\*(?:-(\w), )?--([a-z-]+)\*( _\w+_)?)");
    const std::vector<std::string> lines = linesOf(readSourceFile("docs/orvshell.1.scd"));
    std::vector<std::string> named;
    bool inOptions = false;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // Only a top-level heading switches the section; one starting with "## " leaves it as it
        // is.
        if (lines[i].starts_with("# "))
            inOptions = lines[i] == "# OPTIONS";
        std::smatch m;
        if (!inOptions || !lines[i].starts_with("*-"))
            continue;
        ASSERT_TRUE(std::regex_match(lines[i], m, item)) << lines[i];
        bool shellOnly = false;
        // The description is the run of tab-indented lines right below the item, so an empty line
        // ends it.
        for (size_t j = i + 1; j < lines.size() && lines[j].starts_with('\t'); ++j)
            shellOnly = shellOnly || lines[j].find("(*orvshell* only)") != std::string::npos;
        named.push_back(describe(shortOf(m[1]), m[2], m[3].matched, shellOnly));
    }
    EXPECT_EQ(named, expected(false));
}

// bash: the words offered for "-" (those added for orvshell alone apart), and the "case $prev"
// patterns of options that take an argument, each with what it completes.
TEST(OptionDocs, BashCompletion)
{
    const std::string text = readSourceFile("completions/orvshell.bash");
    std::smatch m;
    // The raw string needs the delimiter "re" because the pattern itself contains a parenthesis
    // followed by a quote. The words are copied into a stream before the next search overwrites m.
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"re(local options="([^"]*)")re")));
    std::istringstream words(m[1].str());
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"re(options\+=" ([^"]*)")re")));
    std::istringstream shellWords(m[1].str());

    struct Case
    {
        std::vector<std::string> forms;
        const char* completion;
    };
    std::vector<Case> cases;
    const std::vector<std::string> lines = linesOf(text);
    // Matches a line that holds nothing but a case label, such as "-x | --long)". Splitting it at
    // blanks leaves the bars as words of their own, which are skipped below.
    const std::regex pattern(R"(\s*(-[\w-]+(?: \| -[\w-]+)*)\))");
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (!std::regex_match(lines[i], m, pattern))
            continue;
        Case c{{}, ""};
        std::istringstream forms(m[1].str());
        for (std::string form; forms >> form;)
            if (form != "|")
                c.forms.push_back(form);
        // The branch ends at the line with ";;", which is not searched itself. A branch that names
        // neither helper keeps the empty completion.
        for (size_t j = i + 1; j < lines.size() && lines[j].find(";;") == std::string::npos; ++j)
        {
            if (lines[j].find("_orvshell_saved_servers") != std::string::npos)
                c.completion = " servers";
            else if (lines[j].find("compgen -u") != std::string::npos)
                c.completion = " users";
        }
        cases.push_back(c);
    }
    // Returns a pointer into cases, which no longer grows, so two forms share a branch exactly
    // when their pointers are equal. Null means that the option takes no argument.
    auto caseOf = [&](const std::string& form) -> const Case* {
        for (const Case& c : cases)
            if (std::find(c.forms.begin(), c.forms.end(), form) != c.forms.end())
                return &c;
        return nullptr;
    };

    // A short form is offered right before its long form; orvshell's own words come last.
    std::vector<std::string> named;
    std::vector<std::string> all;
    for (std::string word; words >> word;)
        all.push_back(word);
    // Words from this index on were added for orvshell alone.
    const size_t common = all.size();
    for (std::string word; shellWords >> word;)
        all.push_back(word);
    for (size_t i = 0; i < all.size(); ++i)
    {
        char shortName = 0;
        // For "-x --long" this takes 'x' and moves i on to the long form, so the pair yields one
        // entry.
        if (all[i].size() == 2 && i + 1 < all.size() && all[i + 1].starts_with("--"))
            shortName = all[i++][1];
        ASSERT_TRUE(all[i].starts_with("--")) << all[i];
        const Case* c = caseOf(all[i]);
        if (c && shortName != 0)
        {
            // Both forms have to be in the same branch, or one of them would complete differently.
            EXPECT_EQ(c, caseOf(std::string("-") + shortName)) << all[i];
        }
        named.push_back(describe(shortName, all[i].substr(2), c != nullptr, i >= common, c ? c->completion : ""));
    }
    EXPECT_EQ(sorted(named), sorted(expected(true)));
}

// zsh: the specs of _arguments, "{-i+,--incident=}'[...]:message:action'" or "'--plain[...]'";
// those in the branch after the front-end test are orvshell's alone.
TEST(OptionDocs, ZshCompletion)
{
    const std::string text = readSourceFile("completions/_orvshell");
    // The search for "else" starts at the front-end test, so an earlier one is not taken. If the
    // test is not found, the result is npos as well and the assertion below stops here.
    const size_t shellPart = text.find("else", text.find("$service == orvai"));
    ASSERT_NE(shellPart, std::string::npos);
    // Groups 1 to 5 belong to the form with a short and a long name, groups 6 to 8 to the form
    // with a long name only.
    const std::regex spec(R"(\{-(\w)(\+?),--([a-z-]+)(=?)\}'\[[^\]]*\]([^']*)'|'--([a-z-]+)(=?)\[[^\]]*\]([^']*)')");
    std::vector<std::string> named;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), spec); it != std::sregex_iterator(); ++it)
    {
        const std::smatch& m = *it;
        const bool paired = m[3].matched;
        // A pair counts as taking an argument only with both "+" after the short and "=" after the
        // long name.
        const bool argument = paired ? m[2].length() == 1 && m[4].length() == 1 : m[7].length() == 1;
        const std::string action = paired ? m[5].str() : m[8].str();
        const char* completion = action.ends_with(":_orvshell_saved_servers") ? " servers"
                                 : action.ends_with(":_users")                ? " users"
                                                                              : "";
        named.push_back(describe(paired ? m[1].str()[0] : 0, paired ? m[3].str() : m[6].str(), argument,
                                 static_cast<size_t>(m.position(0)) > shellPart, completion));
    }
    EXPECT_EQ(sorted(named), sorted(expected(true)));
}

} // namespace
