// SPDX-License-Identifier: Apache-2.0
// Certificate authorities trusted besides the system's: a company CA named in the environment.
#pragma once

#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

// The files named by CURL_CA_BUNDLE and SSL_CERT_FILE (those set and not empty), in this order.
std::vector<std::string> extraCaBundles();

// Adds the certificates of extraCaBundles() to the context's trust store, keeping what it
// already trusts. A file that cannot be read adds nothing; the handshake then says why.
void addExtraCaBundles(SSL_CTX* context);
