// SPDX-License-Identifier: Apache-2.0
// Certificate authorities trusted besides the system's: a company CA named in the environment.
#include "transport/trust_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "util/environment.h"
#include "util/files.h"
#include "util/root_certificates.h"

namespace {

// A bundle of every public CA is well under 1 MiB.
constexpr size_t kBundleSizeLimit = size_t{16} << 20;

struct X509Deleter
{
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Deleter>;

struct BioDeleter
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};

std::string describe(const CaBundle& bundle)
{
    return "CA bundle " + bundle.path + " named by " + bundle.variable;
}

// The bundle's text. Only a regular file is read: opening does not wait (a FIFO would block
// until someone writes to it), and whatever was opened is looked at before it is read.
std::optional<std::string> readBundle(const CaBundle& bundle, std::string* error)
{
    std::string text;
    int failure = 0;
    switch (readRegularFile(bundle.path, kBundleSizeLimit, text, failure))
    {
    case RegularFileRead::Read:
        return text;
    case RegularFileRead::Unreadable:
        *error = "cannot read " + describe(bundle) + " (" + std::strerror(failure) + ")";
        return std::nullopt;
    case RegularFileRead::NotRegular:
        *error = describe(bundle) + " is not a regular file";
        return std::nullopt;
    case RegularFileRead::TooLarge:
        *error = describe(bundle) + " is larger than 16 MiB";
        return std::nullopt;
    }
    return std::nullopt;
}

// The PEM certificates of the text; text around and between them is ignored, as it is in
// bundles with comments.
std::vector<Certificate> readCertificates(const std::string& text)
{
    std::vector<Certificate> certificates;
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    while (bio)
    {
        Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate)
            break;
        certificates.push_back(std::move(certificate));
    }
    // The end of the text shows as an error; it must not linger in the thread's error queue,
    // where the next TLS call would take it for its own.
    ERR_clear_error();
    return certificates;
}

// The extra bundles' certificates as read for the variables' current values.
struct LoadedBundles
{
    std::vector<CaBundle> bundles;
    std::vector<Certificate> certificates;
    std::string error; // empty when every bundle was read
};

std::mutex loadedMutex;

// Reads the bundles the first time and again only when the variables name others.
const LoadedBundles& loadedBundles()
{
    static LoadedBundles loaded;
    static bool done = false;
    std::vector<CaBundle> bundles = extraCaBundles();
    const bool same = done && bundles.size() == loaded.bundles.size() &&
                      std::equal(bundles.begin(), bundles.end(), loaded.bundles.begin(),
                                 [](const CaBundle& a, const CaBundle& b) { return a.path == b.path; });
    if (same)
        return loaded;
    loaded = LoadedBundles{std::move(bundles), {}, {}};
    done = true;
    for (const CaBundle& bundle : loaded.bundles)
    {
        std::optional<std::string> text = readBundle(bundle, &loaded.error);
        if (!text)
            break;
        std::vector<Certificate> certificates = readCertificates(*text);
        if (certificates.empty())
        {
            loaded.error = describe(bundle) + " holds no readable certificate";
            break;
        }
        for (Certificate& certificate : certificates)
            loaded.certificates.push_back(std::move(certificate));
    }
    if (!loaded.error.empty())
        loaded.certificates.clear();
    return loaded;
}

} // namespace

std::vector<CaBundle> extraCaBundles()
{
    std::vector<CaBundle> bundles;
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
    {
        if (std::optional<std::string> file = nonEmptyEnvironmentVariable(name))
            bundles.push_back(CaBundle{std::move(*file), name});
    }
    return bundles;
}

bool checkExtraCaBundles(std::string* error)
{
    std::lock_guard<std::mutex> lock(loadedMutex);
    const LoadedBundles& loaded = loadedBundles();
    if (loaded.error.empty())
        return true;
    if (error)
        *error = loaded.error;
    return false;
}

void addExtraCaBundles(SSL_CTX* context)
{
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (store == nullptr)
        return;
    std::lock_guard<std::mutex> lock(loadedMutex);
    for (const Certificate& certificate : loadedBundles().certificates)
        X509_STORE_add_cert(store, certificate.get());
    // A certificate already in the store is no error; it must not linger in the error queue.
    ERR_clear_error();
}

std::string extraCaBundlesPem()
{
    std::string text;
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return text;
    std::lock_guard<std::mutex> lock(loadedMutex);
    for (const Certificate& certificate : loadedBundles().certificates)
        PEM_write_bio_X509(bio.get(), certificate.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size > 0)
        text.assign(data, static_cast<size_t>(size));
    return text;
}

void addPlatformRootCertificates(SSL_CTX* context)
{
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (store == nullptr)
        return;
    for (const std::string& der : platformRootCertificates())
    {
        const unsigned char* next = reinterpret_cast<const unsigned char*>(der.data());
        Certificate certificate(d2i_X509(nullptr, &next, static_cast<long>(der.size())));
        if (certificate)
            X509_STORE_add_cert(store, certificate.get());
    }
    ERR_clear_error();
}
