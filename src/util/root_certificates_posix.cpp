// SPDX-License-Identifier: Apache-2.0
// On POSIX systems OpenSSL finds the system's certificates itself.
#include "util/root_certificates.h"

std::vector<std::string> platformRootCertificates()
{
    return {};
}
