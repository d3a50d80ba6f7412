// Questions asked at the terminal: the plain yes/no confirmation.
#include "terminal/questions.h"

#include <string>

#include "terminal/line_input.h"
#include "util/text.h"

bool askYesNo(const char* text)
{
    std::string prompt = std::string(text) + " [yes/no]: ";
    std::string answer;
    if (!readLine(prompt.c_str(), answer))
    {
        endPromptLine();
        return false;
    }
    trimWhitespace(answer);
    toLowerAscii(answer);
    return answer == "y" || answer == "yes";
}
