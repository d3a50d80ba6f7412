// SPDX-License-Identifier: Apache-2.0
// Certificate authorities trusted besides the system's: a company CA named in the environment.
#pragma once

#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

// A CA bundle named in the environment.
struct CaBundle
{
    std::string path;
    std::string variable; // where it was named, for messages
};

// The files named by CURL_CA_BUNDLE and SSL_CERT_FILE (those set and not empty), in this order.
std::vector<CaBundle> extraCaBundles();

// Reads the certificates of every extra bundle (once for the run). False, with a message that
// names the first bundle that cannot be used: missing or unreadable, not a regular file (a
// folder, a FIFO: nothing else is ever opened), larger than 16 MiB, or without a certificate.
bool checkExtraCaBundles(std::string* error);

// Adds the certificates of the extra bundles to the context's trust store, keeping what it
// already trusts. A bundle that cannot be used adds nothing (checkExtraCaBundles says why).
void addExtraCaBundles(SSL_CTX* context);

// The certificates of the extra bundles as PEM text, for a TLS library that has no context to
// add them to (Schannel on Windows, which then trusts these alone).
std::string extraCaBundlesPem();

// Adds the root certificates that the platform keeps outside OpenSSL's places (the Windows
// certificate store); nothing elsewhere.
void addPlatformRootCertificates(SSL_CTX* context);
