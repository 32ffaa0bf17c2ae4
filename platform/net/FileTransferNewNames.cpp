// Uploads that never replace a file: the next free name of the folder ("<stem>_2<ext>" ...), from the
// folder's listing taken once a session and kept with the session's own names. For FTP the name is chosen
// under the name lock and asked of the server before the store; for SFTP a companion file is renamed into
// place, which fails on a taken name.
#include "platform/net/detail/FileTransferSession.h"

#include "platform/net/detail/NameClaimLock.h"

#include <random>

namespace kf::net {
namespace {

// Names tried for one file before the folder counts as full of them.
constexpr int kNameAttempts = 10000;
// The longest wait for another upload's choice of an FTP name (a listing and the start of a store).
constexpr std::chrono::milliseconds kNameClaimWait{120000};
// Renames of one SFTP companion file that may meet a name taken since the listing.
constexpr int kRenameAttempts = 20;

// A path as a quoted argument of the transfer library's SFTP commands: in double quotes, with '"' and '\\'
// escaped, so blanks and quotes in names stay part of them.
std::string quotedPath(std::string_view path)
{
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string companionName()
{
    std::random_device device;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string name = ".kf-";
    for (int i = 0; i < 16; ++i) name += "0123456789abcdef"[digit(device)];
    return name + ".part";
}

} // namespace

std::string numberedName(std::string_view name, int n)
{
    if (n <= 1) return std::string(name);
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string_view::npos && dot != 0;
    const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
    const std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
    return std::string(stem) + "_" + std::to_string(n) + std::string(extension);
}

std::optional<std::string> FileTransfer::Impl::freeName(std::string_view name, const std::set<std::string>& taken) const
{
    for (int n = 1; n <= kNameAttempts; ++n) {
        std::string candidate = numberedName(name, n);
        if (!taken.contains(candidate)) return candidate;
    }
    return std::nullopt;
}

HRESULT FileTransfer::uploadAsNew(int fd, std::uint64_t size, std::string_view remoteName, std::string& usedName)
{
    Impl& impl = *m_impl;
    usedName.clear();
    if (!detail::isOneFileName(remoteName))
        return impl.fail(E_INVALIDARG, 10000 + CURLE_URL_MALFORMAT, "\"" + std::string(remoteName) + "\" is not a file name.");
    if (!impl.curl) {
        const HRESULT connected = connect();
        if (FAILED(connected)) return connected;
    }
    const auto noFreeName = [&] {
        return impl.fail(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), 10000 + CURLE_REMOTE_FILE_EXISTS,
                         "No free name for \"" + std::string(remoteName) + "\" is left in " + impl.folderUrl + ".");
    };
    HRESULT hr = S_OK;
    std::set<std::string>* taken = nullptr;
    if (impl.endpoint.protocol != TransferProtocol::Sftp) {
        detail::NameClaimLock claim;
        if (const std::string refusal = claim.acquire(kNameClaimWait); !refusal.empty())
            return impl.fail(HRESULT_FROM_WIN32(ERROR_TIMEOUT), 10000 + CURLE_OPERATION_TIMEDOUT, refusal);
        // The folder is listed once a session; a name another client took since then shows when the server
        // is asked for the size of the name chosen, which needs no data connection.
        hr = impl.knownNames(taken);
        if (FAILED(hr)) return hr;
        std::optional<std::string> name;
        for (int probe = 0; probe < kNameAttempts; ++probe) {
            name = impl.freeName(remoteName, *taken);
            if (!name) return noFreeName();
            bool isTaken = false;
            hr = impl.probeName(*name, isTaken);
            if (FAILED(hr)) return hr;
            if (hr == S_FALSE) {
                // The server cannot tell about one name: the folder's listing decides, taken anew.
                std::set<std::string> now;
                hr = impl.listNames(now);
                if (FAILED(hr)) return hr;
                isTaken = now.contains(*name);
                taken->merge(now);
            }
            if (!isTaken) break;
            taken->insert(*name);
        }
        impl.nameClaim = &claim;
        hr = upload(fd, size, *name);
        impl.nameClaim = nullptr;
        if (SUCCEEDED(hr)) {
            usedName = *name;
            taken->insert(*name);
        }
        return hr;
    }
    hr = impl.knownNames(taken);
    if (FAILED(hr)) return hr;

    // The file appears under its name only whole, and the rename that puts it there fails on a taken name.
    const std::string companion = companionName();
    const auto removeCompanion = [&] {
        const int code = impl.lastCode;
        const std::string text = impl.lastText;
        impl.runSftpCommand("rm " + quotedPath(impl.folderPath + companion));
        impl.lastCode = code;
        impl.lastText = text;
    };
    std::optional<std::string> name = impl.freeName(remoteName, *taken);
    if (!name) return noFreeName();
    // The rename runs in the upload's own request, once the file is closed at the server.
    curl_slist* rename = curl_slist_append(nullptr, ("rename " + quotedPath(impl.folderPath + companion) + " " +
                                                     quotedPath(impl.folderPath + *name)).c_str());
    if (!rename) return impl.fail(E_OUTOFMEMORY, 10000 + CURLE_OUT_OF_MEMORY, "The command could not be prepared.");
    curl_easy_setopt(impl.curl, CURLOPT_POSTQUOTE, rename);
    hr = upload(fd, size, companion);
    curl_easy_setopt(impl.curl, CURLOPT_POSTQUOTE, nullptr);
    curl_slist_free_all(rename);
    if (SUCCEEDED(hr)) {
        usedName = *name;
        taken->insert(*name);
        return S_OK;
    }
    curl_off_t sent = 0;
    curl_easy_getinfo(impl.curl, CURLINFO_SIZE_UPLOAD_T, &sent);
    if (impl.lastResult != CURLE_QUOTE_ERROR || sent < 0 || static_cast<std::uint64_t>(sent) != size) {
        if (hr != E_ABORT) removeCompanion();
        return hr;
    }
    // The whole file is at the server, but its name was refused.
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        // Only a name taken since the listing is worth another try; any other refusal stands.
        const int code = impl.lastCode;
        const std::string text = impl.lastText;
        std::set<std::string> now;
        if (hr == E_ABORT || FAILED(impl.listNames(now)) || !now.contains(*name)) {
            impl.fail(hr, code, text);
            if (hr != E_ABORT) removeCompanion();
            return hr;
        }
        *taken = std::move(now);
        name = impl.freeName(remoteName, *taken);
        if (!name) break;
        hr = impl.runSftpCommand("rename " + quotedPath(impl.folderPath + companion) + " " + quotedPath(impl.folderPath + *name));
        if (SUCCEEDED(hr)) {
            usedName = *name;
            taken->insert(*name);
            return S_OK;
        }
    }
    const HRESULT full = noFreeName();
    removeCompanion();
    return full;
}

} // namespace kf::net
