#pragma once
// The transfer library inside platform/net: started once per process while any session needs it, and
// the one place that turns its status codes into ours.
#include "platform/core/HResult.h"

#include <curl/curl.h>

namespace kf::net::detail {

// Holds the library started for its lifetime; the first holder starts it, the last one stops it.
class CurlLibrary {
public:
    CurlLibrary();
    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;
};

HRESULT toHResult(CURLcode code);
// Whether the code says the peer could not be verified (certificate, pin, host key).
bool isVerificationFailure(CURLcode code);

} // namespace kf::net::detail
