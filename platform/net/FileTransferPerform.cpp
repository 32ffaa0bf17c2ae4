// One request of the session run to its end over the session's multi handle, and its outcome as a status
// with the server's reply code and a text that names the cause.
#include "platform/net/detail/FileTransferSession.h"

namespace kf::net {
namespace {

// The longest single wait for the session's sockets. The library can lose sight of an FTP data connection
// it is about to open (when the passive reply comes in with the command's own read) and would then wait a
// whole second for nothing, once per listing or file; a short wait lets it go on at once. Idle waits end
// sooner than the library asks only then, never during a transfer, whose socket wakes the wait first.
constexpr int kLongestWaitMs = 10;

} // namespace

HRESULT FileTransfer::Impl::perform()
{
    if (aborted.load()) {
        lastResult = CURLE_ABORTED_BY_CALLBACK;
        return fail(E_ABORT, 10000 + CURLE_ABORTED_BY_CALLBACK, "The transfer was aborted.");
    }
    errorBuffer[0] = '\0';
    hostKeyRefusal.clear();
    readFailed = false;
    const CURLcode code = performOnce();
    lastResult = code;
    folderFailure = code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_REMOTE_FILE_NOT_FOUND;
    if (code == CURLE_OK) {
        lastCode = 0;
        lastText.clear();
        return S_OK;
    }
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    const int errorCode = reply >= 400 && reply <= 999 ? static_cast<int>(reply) : 10000 + static_cast<int>(code);
    std::string text = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    if (!hostKeyRefusal.empty()) text = hostKeyRefusal;
    else if (code == CURLE_ABORTED_BY_CALLBACK) text = "The transfer was aborted.";
    else if (readFailed) text = "The local file could not be read: " + text;
    else if (detail::isVerificationFailure(code)) text = "The server " + peer() + " could not be verified: " + text;
    const HRESULT hr = !hostKeyRefusal.empty() ? E_ACCESSDENIED : detail::toHResult(code);
    return fail(hr, errorCode, text);
}

// One request, as curl_easy_perform would run it, with every wait for the sockets cut to kLongestWaitMs.
CURLcode FileTransfer::Impl::performOnce()
{
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    bool done = false;
    for (;;) {
        int running = 0;
        const CURLMcode performed = curl_multi_perform(multi, &running);
        if (performed != CURLM_OK) {
            result = performed == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                result = message->data.result;
                done = true;
            }
        if (done || running == 0) break;
        // Bounded by the library's own timeouts (connect, stall, server reply) besides kLongestWaitMs.
        if (const CURLMcode waited = curl_multi_poll(multi, nullptr, 0, kLongestWaitMs, nullptr); waited != CURLM_OK) {
            result = waited == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_RECV_ERROR;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    return result;
}

} // namespace kf::net
