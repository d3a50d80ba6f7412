// Builds the shell on a signed-in client and runs the one source of input.
#include "main/startup.h"

int runInputSources(const StartupOptions&, ApiClient&)
{
    return 0;
}
