// SPDX-License-Identifier: Apache-2.0
// Certificate authorities trusted besides the system's: a company CA named in the environment.
#include "transport/trust_store.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "util/environment.h"

std::vector<std::string> extraCaBundles()
{
    std::vector<std::string> files;
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
    {
        if (std::optional<std::string> file = nonEmptyEnvironmentVariable(name))
            files.push_back(std::move(*file));
    }
    return files;
}

void addExtraCaBundles(SSL_CTX* context)
{
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (store == nullptr)
        return;
    for (const std::string& file : extraCaBundles())
        X509_STORE_load_file(store, file.c_str());
    // A certificate already in the store is no error; what failed must not linger in the
    // thread's error queue, where the next TLS call would take it for its own.
    ERR_clear_error();
}
