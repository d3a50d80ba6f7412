// SPDX-License-Identifier: Apache-2.0
// The pager on Windows: not started yet, so long reports are written to the console directly.
#include "terminal/pager.h"

bool pageText(const std::vector<std::string>&, std::string_view)
{
    return false;
}
