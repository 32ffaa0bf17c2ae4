#include "platform/net/detail/TrustStore.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"

#include <cstdlib>

namespace kf::net::detail {
namespace {

struct SystemStore {
    std::string file;   // a bundle of PEM certificates; empty when there is none
    std::string folder; // a folder of certificates under their hashed names; empty when there is none
};

std::string environmentOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    if (value && *value) return value;
    return fallback ? fallback : "";
}

SystemStore systemStore(CURL* curl)
{
    const char* file = nullptr;
    const char* folder = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &file);
    curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
    return {environmentOr("SSL_CERT_FILE", file), environmentOr("SSL_CERT_DIR", folder)};
}

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

} // namespace

std::string trustSystemStoreAnd(CURL* curl, const std::filesystem::path& caFile)
{
    std::string added;
    if (!caFile.empty()) {
        try {
            added = kf::core::readFile(caFile);
        } catch (const kf::core::HResultError& e) {
            return "The CA file " + caFile.string() + " cannot be read: " + e.what();
        }
        if (added.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
            return "The CA file " + caFile.string() + " holds no certificate in PEM form.";
    }

    const SystemStore store = systemStore(curl);
    curl_easy_setopt(curl, CURLOPT_CAPATH, orNull(store.folder));
    if (added.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAINFO, orNull(store.file));
        return {};
    }
    // The library takes one bundle: the system's and the CA file's certificates go into it together, so
    // naming a CA file takes nothing away from the system store.
    std::string bundle;
    if (!store.file.empty()) {
        try {
            bundle = kf::core::readFile(store.file) + "\n";
        } catch (const kf::core::HResultError&) {
            bundle.clear(); // a system whose store is its hashed folder alone
        }
    }
    bundle += added;
    curl_blob blob{.data = bundle.data(), .len = bundle.size(), .flags = CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    return {};
}

} // namespace kf::net::detail
