// SPDX-License-Identifier: Apache-2.0
// The certificates of the Windows "ROOT" store, for TLS libraries that do not read it.
#include "util/root_certificates.h"

#include <windows.h>

#include <wincrypt.h>

std::vector<std::string> platformRootCertificates()
{
    std::vector<std::string> certificates;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr)
        return certificates;
    const CERT_CONTEXT* certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr)
    {
        certificates.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                  certificate->cbCertEncoded);
    }
    CertCloseStore(store, 0);
    return certificates;
}
