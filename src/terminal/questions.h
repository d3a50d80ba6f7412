// SPDX-License-Identifier: Apache-2.0
// Questions put to the user at the terminal: the assistant's confirmations and numbered choices,
// and a plain yes/no confirmation. Answers are read through readLine, so at a terminal they use
// the same line editor as the shell's prompt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a question shows and how it is answered. The texts come from the server: they are
// sanitised when shown.
struct Question
{
    // Pick one of `options`; otherwise (and when there are no options) a confirmation.
    bool multipleChoice = false;
    // The pair of answer words of a confirmation (see confirmationWords).
    int32_t confirmationType = 0;
    std::string text;
    std::string context; // shown below the question when not empty
    std::vector<std::string> options;
};

struct ConfirmationWords
{
    const char* positive;
    const char* negative;
};

// 1: "yes"/"no", 2: "confirm"/"cancel", anything else: "approve"/"reject".
ConfirmationWords confirmationWords(int32_t confirmationType);

enum class ConfirmationAnswer
{
    Positive,
    Negative,
    Invalid,
};

// A typed confirmation: trimmed and lower-cased, the whole word or its first letter; the
// positive word is tried first (so "c" confirms rather than cancels). "y", "yes", "n" and "no"
// answer every confirmation.
ConfirmationAnswer parseConfirmation(std::string line, const ConfirmationWords& words);

// A typed choice: the trimmed line must be a whole decimal number (an optional sign, no other
// text) from 1 to `optionCount`; on success `selectedOption` is its 0-based index.
bool parseChoice(std::string line, size_t optionCount, int32_t* selectedOption);

enum class OptionMatch
{
    Found,
    None,
    Ambiguous,
};

// The option a typed text names, ignoring ASCII case and white space at either end: the one
// option equal to it, else the one option that begins with it. `*index` is its 0-based position.
OptionMatch matchOptionText(std::string text, const std::vector<std::string>& options, size_t* index);

// Shows the question block and reads answers (an option's number or text) until one is valid (invalid ones print an
// error and ask again). Returns true when answered: `positive` and `selectedOption` (the 0-based choice, -1 for a
// confirmation) are set. False when declined at the end of input (or an empty choice): then positive is false and
// selectedOption -1.
bool askQuestion(const Question& question, bool& positive, int32_t& selectedOption);

// Asks `question` followed by " [yes/no]: " once. Returns false only at the end of input
// (after ending the prompt's line), with `*answer` false; otherwise true, and `*answer` is true
// exactly when the reply was "y" or "yes" (any case, surrounding white space ignored).
bool askYesNo(const std::string& question, bool* answer);
