// SPDX-License-Identifier: Apache-2.0
// Questions put to the user at the terminal: the assistant's confirmations and numbered choices,
// and a plain yes/no confirmation.
#include "terminal/questions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "terminal/line_input.h"
#include "terminal/output.h"
#include "terminal/terminal_io.h"
#include "util/text.h"

namespace {

// Builds the whole block as one string, in the order heading, question, optional context, optional
// list, blank line. Text from the question passes through sanitizeForTerminal before it is
// appended; the colour codes are added by appendColored around the result, so they are not
// filtered with it.
std::string composeQuestionBlock(const Question& question, bool numbered)
{
    std::string block = "\n";
    appendColored(block, "34;1", "AI assistant is asking:");
    block += '\n';
    block += sanitizeForTerminal(question.text);
    block += '\n';
    if (!question.context.empty())
    {
        block += '\n';
        appendColored(block, "90", "Context: ");
        appendColored(block, "90", sanitizeForTerminal(question.context));
        block += '\n';
    }
    if (numbered)
    {
        block += "\nOptions:\n";
        size_t number = 0;
        for (const std::string& option : question.options)
        {
            // The pre-increment makes the shown numbers start at 1; parseChoice subtracts 1 again
            // to get the index.
            block += "  " + std::to_string(++number) + ". ";
            block += sanitizeForTerminal(option);
            block += '\n';
        }
    }
    block += '\n';
    return block;
}

// The initial counts only when it is the whole answer: for "yes", "y" matches but "ye" does not.
// An empty answer matches neither way.
bool isWordOrInitial(const std::string& answer, std::string_view word)
{
    return answer == word || (answer.size() == 1 && answer[0] == word[0]);
}

// Shared exit for a question left unanswered. It returns false so that askQuestion can leave with
// `return decline(...)`, and it sets both results itself.
bool decline(bool& positive, int32_t& selectedOption)
{
    positive = false;
    selectedOption = -1;
    endPromptLine();
    printInfo("Question declined");
    return false;
}

} // namespace

ConfirmationWords confirmationWords(int32_t confirmationType)
{
    switch (confirmationType)
    {
    case 1:
        return {"yes", "no"};
    case 2:
        return {"confirm", "cancel"};
    default:
        return {"approve", "reject"};
    }
}

// Takes the line by value because trimming and lower-casing change it. The pair's own words are
// tried before the general yes and no, and an empty line ends up Invalid.
ConfirmationAnswer parseConfirmation(std::string line, const ConfirmationWords& words)
{
    trimWhitespace(line);
    toLowerAscii(line);
    if (isWordOrInitial(line, words.positive))
        return ConfirmationAnswer::Positive;
    if (isWordOrInitial(line, words.negative))
        return ConfirmationAnswer::Negative;
    // Whatever the words, yes and no are understood.
    if (line == "y" || line == "yes")
        return ConfirmationAnswer::Positive;
    if (line == "n" || line == "no")
        return ConfirmationAnswer::Negative;
    return ConfirmationAnswer::Invalid;
}

bool parseChoice(std::string line, size_t optionCount, int32_t* selectedOption)
{
    trimWhitespace(line);
    if (line.empty())
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    long number = std::strtol(line.c_str(), &end, 10);
    // With three options "+2" gives index 1, while "2x" and "0x2" stop at the "x" and fail the
    // `*end` test. Checking `number < 1` before the cast keeps a negative number from turning into
    // a huge unsigned one. On failure `*selectedOption` is left untouched, which askQuestion
    // relies on.
    if (errno == ERANGE || *end != '\0' || number < 1 || number > INT32_MAX ||
        static_cast<unsigned long>(number) > optionCount)
        return false;
    *selectedOption = static_cast<int32_t>(number - 1);
    return true;
}

OptionMatch matchOptionText(std::string text, const std::vector<std::string>& options, size_t* index)
{
    trimWhitespace(text);
    toLowerAscii(text);
    // Every option begins with the empty text, so without this check a blank answer would match a
    // lone option.
    if (text.empty())
        return OptionMatch::None;
    // Equal and prefix matches are counted apart so that an exact name wins over longer ones. With
    // "Paris" and "Paris North", "paris" gives equal 1 and prefixed 1 and finds index 0; "par"
    // gives equal 0 and prefixed 2 and is ambiguous.
    size_t equal = 0;
    size_t prefixed = 0;
    size_t equalIndex = 0;
    size_t prefixedIndex = 0;
    for (size_t i = 0; i < options.size(); ++i)
    {
        std::string option = options[i];
        trimWhitespace(option);
        toLowerAscii(option);
        if (option == text)
        {
            ++equal;
            equalIndex = i;
        }
        else if (option.starts_with(text))
        {
            ++prefixed;
            prefixedIndex = i;
        }
    }
    if (equal == 1 || (equal == 0 && prefixed == 1))
    {
        *index = equal == 1 ? equalIndex : prefixedIndex;
        return OptionMatch::Found;
    }
    // Two equal options are ambiguous too, since the text cannot tell them apart. `*index` is
    // written only for Found.
    return equal + prefixed == 0 ? OptionMatch::None : OptionMatch::Ambiguous;
}

bool askQuestion(const Question& question, bool& positive, int32_t& selectedOption)
{
    positive = false;
    selectedOption = -1;
    const bool numbered = question.multipleChoice && !question.options.empty();
    // Written once, before the loops: a rejected answer repeats only the prompt.
    writeToTerminal(composeQuestionBlock(question, numbered));

    std::string line;
    if (numbered)
    {
        const size_t count = question.options.size();
        const std::string prompt = "Enter choice (1-" + std::to_string(count) + "): ";
        for (;;)
        {
            if (!readLine(prompt.c_str(), line))
                return decline(positive, selectedOption);
            trimWhitespace(line);
            if (line.empty())
                return decline(positive, selectedOption);
            // -1 marks "nothing chosen yet". Both the number and the text path signal success by
            // making it 0 or more.
            int32_t choice = -1;
            size_t named = 0;
            OptionMatch match = OptionMatch::None;
            // The number is tried first, so "2" means the second option even if another option's
            // text is "2". A number out of range is still tried as text: "4" can pick "4 stars"
            // from a list of three.
            if (!parseChoice(line, count, &choice))
            {
                match = matchOptionText(line, question.options, &named);
                if (match == OptionMatch::Found)
                    choice = static_cast<int32_t>(named);
            }
            if (choice >= 0)
            {
                positive = true;
                selectedOption = choice;
                printInfo("Selected: %s", sanitizeForMessage(question.options[choice]).c_str());
                return true;
            }
            if (match == OptionMatch::Ambiguous)
                printError("\"%s\" matches more than one option", sanitizeForMessage(line).c_str());
            else
                printError("enter number between 1 and %zu", count);
        }
    }

    // Also reached by a multiple choice without options; selectedOption then keeps the -1 set at
    // the top.
    const ConfirmationWords words = confirmationWords(question.confirmationType);
    const std::string prompt = std::string("[") + words.positive + "/" + words.negative + "]: ";
    for (;;)
    {
        // A failed read ends the question instead of asking again, as a retry at the end of input
        // would loop without end.
        if (!readLine(prompt.c_str(), line))
            return decline(positive, selectedOption);
        ConfirmationAnswer answer = parseConfirmation(line, words);
        if (answer == ConfirmationAnswer::Invalid)
        {
            printError("enter \"%s\" or \"%s\"", words.positive, words.negative);
            continue;
        }
        positive = answer == ConfirmationAnswer::Positive;
        // A choice without options is answered like a confirmation but confirmed silently.
        if (!question.multipleChoice)
            printInfo("Responded: %s", positive ? words.positive : words.negative);
        return true;
    }
}

bool askYesNo(const std::string& question, bool* answer)
{
    *answer = false;
    std::string line;
    // Unlike askQuestion there is no retry: a reply such as "yess" counts as no and still returns
    // true.
    if (!readLine((question + " [yes/no]: ").c_str(), line))
    {
        endPromptLine();
        return false;
    }
    trimWhitespace(line);
    toLowerAscii(line);
    *answer = line == "y" || line == "yes";
    return true;
}
