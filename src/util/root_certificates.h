// SPDX-License-Identifier: Apache-2.0
// Root certificates that the platform keeps outside OpenSSL's own places: on Windows the
// system's "ROOT" store; elsewhere none (OpenSSL reads the system's bundle itself).
#pragma once

#include <string>
#include <vector>

// Each certificate in DER form.
std::vector<std::string> platformRootCertificates();
