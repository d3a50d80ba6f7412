// Questions asked at the terminal: the plain yes/no confirmation.
#pragma once

// Shows the text with " [yes/no]: " and reads one line through the line editor; true only for
// "y" or "yes" in any case. End of input (or Ctrl+C at the prompt) ends the line and means no.
bool askYesNo(const char* text);
