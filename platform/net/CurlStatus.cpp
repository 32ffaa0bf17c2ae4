// The only place that knows CURLcode; everything above sees HRESULTs.
#include "platform/net/detail/Curl.h"

#include <mutex>
#include <stdexcept>

namespace kf::net::detail {
namespace {
std::mutex g_lock;
// Number of live CurlLibrary objects, guarded by g_lock.
int g_users = 0;
} // namespace

CurlLibrary::CurlLibrary()
{
    std::lock_guard lock(g_lock);
    // Only the step from 0 to 1 starts the library. A failed start throws before the count rises,
    // so the next constructor tries again.
    if (g_users == 0 && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw kf::core::HResultError(E_FAIL, "the transfer library could not be started");
    ++g_users;
}

CurlLibrary::~CurlLibrary()
{
    std::lock_guard lock(g_lock);
    // With two objects alive, the first destructor leaves 1 and the second reaches 0 and cleans
    // up.
    if (--g_users == 0) curl_global_cleanup();
}

// Several codes share one HRESULT, so the exact cause cannot be recovered from the result.
HRESULT toHResult(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return S_OK;
    case CURLE_ABORTED_BY_CALLBACK: return E_ABORT;
    case CURLE_OUT_OF_MEMORY: return E_OUTOFMEMORY;
    case CURLE_LOGIN_DENIED:
    case CURLE_USE_SSL_FAILED: return E_ACCESSDENIED;
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT: return E_INVALIDARG;
    case CURLE_OPERATION_TIMEDOUT: return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    case CURLE_COULDNT_CONNECT: return HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
    case CURLE_COULDNT_RESOLVE_HOST: return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case CURLE_READ_ERROR: return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    case CURLE_UPLOAD_FAILED:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_WEIRD_PASS_REPLY: return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    default:
        // Verification codes have no case above and arrive here: CURLE_PEER_FAILED_VERIFICATION
        // gives E_ACCESSDENIED, while CURLE_QUOTE_ERROR gives E_FAIL.
        return isVerificationFailure(code) ? E_ACCESSDENIED : E_FAIL; // the error text keeps the library's own
    }
}

// Also true for a failed TLS handshake and an unusable CA file. CURLE_LOGIN_DENIED gives false
// here although toHResult() maps it to E_ACCESSDENIED too, so that HRESULT alone does not prove a
// verification failure.
bool isVerificationFailure(CURLcode code)
{
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ISSUER_ERROR: return true;
    default: return false;
    }
}

} // namespace kf::net::detail
