/*
 * Passes a job's text files to a program through the callbacks of a TextTransfer, with either one
 * start per file or one for all. It also maps a record's format list to a text code and detects
 * empty files.
 */
#include "links/applications/TextHandoff.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kf::applications {

DWORD copyTextCode(std::string_view supportedFormats)
{
    // "TXT,rtf" has its last comma at 3, so the text from 4 on is taken and upper-cased to "RTF",
    // which gives 0xA0002. Blanks are not trimmed.
    std::string last(supportedFormats.substr(supportedFormats.rfind(',') == std::string_view::npos ? 0 : supportedFormats.rfind(',') + 1));
    std::transform(last.begin(), last.end(), last.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static const std::pair<std::string_view, DWORD> codes[] = {
        {"TXT", 0xA0001}, {"RTF", 0xA0002}, {"HTML", 0xA0003}, {"PDF", 0xA0004}, {"XLS", 0xA0005}, {"123", 0xA0006}, {"DOC", 0xA0007},
    };
    for (const auto& [name, code] : codes)
        if (last == name) return code;
    return 0;
}

bool isHeldBack(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    const bool empty = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
    ::close(fd);
    return empty;
}

HRESULT handTextOver(const TextTransfer& transfer, const std::vector<std::string>& documents)
{
    HRESULT result = S_OK;
    const auto started = [&](HRESULT hr) {
        // Keeps the first failure; later ones do not replace it.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    };
    std::size_t fetched = 0;
    std::vector<std::string> handed;
    for (const std::string& document : documents) {
        const auto file = transfer.fetch(document);
        if (!file) continue;
        // Counted before the empty-file check, so a held-back file is not reported as a failed
        // fetch.
        ++fetched;
        if (!transfer.sendEmptyFile && isHeldBack(*file)) continue;
        if (transfer.supportStacks) handed.push_back(*file);
        else started(transfer.start({*file}));
    }
    if (transfer.showMessages && fetched != documents.size()) transfer.report(documents.size() == 1);
    if (transfer.supportStacks && fetched > 0) started(transfer.start(handed));
    return result;
}

} // namespace kf::applications
