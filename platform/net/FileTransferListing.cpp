// The folder's listing (the names it holds, bounded in size) and the SFTP commands run in the folder.
#include "platform/net/detail/FileTransferSession.h"

#include "platform/core/Text.h"
#include "platform/shell/Launch.h"

namespace kf::net {
namespace {

// The names of a folder listing (one a line; a line holding a path gives its last element).
std::set<std::string> listedNames(std::string_view listing)
{
    std::set<std::string> names;
    for (auto line : kf::core::split(listing, '\n')) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        const auto slash = line.rfind('/');
        if (slash != std::string::npos) line = line.substr(slash + 1);
        if (!line.empty()) names.insert(line);
    }
    return names;
}

} // namespace

HRESULT FileTransfer::Impl::listNames(std::set<std::string>& names)
{
    curl_easy_setopt(curl, CURLOPT_URL, folderUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
    listing.clear();
    listingTooLong = false;
    collecting = true;
    const HRESULT hr = perform();
    collecting = false;
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 0L);
    if (listingTooLong) return fail(E_OUTOFMEMORY, 10000 + CURLE_WRITE_ERROR, "The listing of the folder " + folderUrl + " is too long.");
    if (FAILED(hr)) return hr;
    names = listedNames(listing);
    listing.clear();
    return S_OK;
}

HRESULT FileTransfer::Impl::knownNames(std::set<std::string>*& names)
{
    if (!takenNames) {
        std::set<std::string> listed;
        if (const HRESULT hr = listNames(listed); FAILED(hr)) return hr;
        takenNames = std::move(listed);
    }
    names = &*takenNames;
    return S_OK;
}

HRESULT FileTransfer::Impl::probeName(const std::string& name, bool& taken)
{
    // A head request of the file: the size command, which a missing file fails; no data connection opens.
    const std::string url = folderUrl + kf::shell::percentEncode(name, "");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 0L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    const HRESULT hr = perform();
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    if (lastResult == CURLE_REMOTE_FILE_NOT_FOUND) {
        taken = false;
        folderFailure = false;
        lastCode = 0;
        lastText.clear();
        return S_OK;
    }
    if (FAILED(hr)) return hr;
    curl_off_t size = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    taken = size >= 0;
    return taken ? S_OK : S_FALSE;
}

HRESULT FileTransfer::Impl::runSftpCommand(const std::string& command)
{
    // The command runs before a listing of the folder, which moves no file.
    curl_slist* commands = curl_slist_append(nullptr, command.c_str());
    if (!commands) return fail(E_OUTOFMEMORY, 10000 + CURLE_OUT_OF_MEMORY, "The command could not be prepared.");
    curl_easy_setopt(curl, CURLOPT_QUOTE, commands);
    curl_easy_setopt(curl, CURLOPT_URL, folderUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
    const HRESULT hr = perform();
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 0L);
    curl_slist_free_all(commands);
    return hr;
}

} // namespace kf::net
