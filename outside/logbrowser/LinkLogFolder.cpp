#include "outside/logbrowser/LinkLogFolder.h"

#include "outside/logbrowser/JobLog.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace kf::logbrowser {
namespace {

constexpr std::uint64_t kMaxSignatureBytes = 4096;

// ".sig" holds the link's name in UTF-16LE after a byte-order mark: the folder name may differ from it (a
// "/" of the name becomes "_").
std::string linkName(const fs::path& folder)
{
    std::error_code ec;
    if (fs::is_regular_file(folder / ".sig", ec)) {
        try {
            // A link's name is short: a few KB hold any the link log writes, whatever the file's size.
            const std::string bytes = readFileBytes(folder / ".sig", 0, kMaxSignatureBytes);
            if (bytes.size() > 2 && bytes.starts_with("\xFF\xFE")) {
                std::string name = kf::core::utf16ToUtf8(kf::core::utf16Units(bytes.substr(2), false));
                // A writer that ends the name with a NUL (or a file padded with them) ends it there.
                name.resize(std::min(name.size(), name.find('\0')));
                if (!name.empty()) return kf::core::escapeForLog(name);
            }
        } catch (const kf::core::HResultError&) {
            // An unreadable signature leaves the folder's own name.
        }
    }
    return kf::core::escapeForLog(folder.filename().string());
}

} // namespace

std::vector<JobLogFile> listJobLogs(const fs::path& linkFolder)
{
    std::vector<JobLogFile> logs;
    std::error_code ec;
    for (fs::directory_iterator it(linkFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        const std::string stem = file.stem().string();
        std::error_code kind;
        if (file.extension() == ".log" && isLogStamp(stem) && it->is_regular_file(kind)) logs.push_back({stem, file});
    }
    // Stamps sort by time as text; a name taken twice within a millisecond went on to the next one.
    std::sort(logs.begin(), logs.end(), [](const JobLogFile& a, const JobLogFile& b) { return a.stamp > b.stamp; });
    return logs;
}

std::vector<LinkFolder> listLinkFolders(const fs::path& logRoot)
{
    std::vector<LinkFolder> links;
    std::error_code ec;
    for (fs::directory_iterator it(logRoot, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (!it->is_directory(kind)) continue;
        const std::vector<JobLogFile> logs = listJobLogs(it->path());
        links.push_back({linkName(it->path()), it->path(), logs.empty() ? std::string() : logs.front().stamp});
    }
    std::sort(links.begin(), links.end(), [](const LinkFolder& a, const LinkFolder& b) {
        const int order = kf::core::compareNoCase(a.name, b.name);
        return order != 0 ? order < 0 : a.folder < b.folder;
    });
    return links;
}

int linkWithNewestJob(const std::vector<LinkFolder>& links)
{
    int newest = -1;
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (links[i].newestStamp.empty()) continue;
        if (newest < 0 || links[i].newestStamp > links[static_cast<std::size_t>(newest)].newestStamp) newest = static_cast<int>(i);
    }
    return newest;
}

} // namespace kf::logbrowser
