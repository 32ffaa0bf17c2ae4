/*
 * Finds the program that opens a MIME type or a URL scheme. For a type, xdg-mime names a desktop
 * file id, the id leads to a desktop entry, and the first word of its command is looked up as a
 * program; a step that finds nothing ends the search with an empty optional. Since starting a tool
 * is slow, KeptTypeHandler keeps the id together with a stamp of the files that define the
 * defaults, and asks again only when that stamp differs.
 */
#include "platform/shell/DefaultHandler.h"

#include "platform/core/Log.h"
#include "platform/shell/DesktopEntry.h"
#include "platform/shell/Run.h"

#include <cctype>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace kf::shell {
namespace {

std::string trimmed(std::string_view text)
{
    // For " a b\n" first is 1 and last is 3, so three characters, "a b", remain. Text of blanks
    // alone returns early, as there is no last position to count from.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The XDG config folders in the order of precedence.
std::vector<std::filesystem::path> configFolders()
{
    std::vector<std::filesystem::path> folders;
    const char* home = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME replaces ~/.config and is not added to it. A variable set to nothing counts
    // as unset, as for the list below.
    if (home && *home) folders.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user) folders.push_back(std::filesystem::path(user) / ".config");
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string_view list = dirs && *dirs ? dirs : "/etc/xdg";
    while (!list.empty()) {
        // Without a further colon the substr takes the whole rest and the list becomes empty,
        // which ends the loop. "/a::/b" gives /a and /b, as empty parts are dropped.
        const auto colon = list.find(':');
        const std::string_view folder = list.substr(0, colon);
        if (!folder.empty()) folders.emplace_back(std::string(folder));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return folders;
}

// The file name prefixes of the desktops named in XDG_CURRENT_DESKTOP ("gnome-"), then none.
std::vector<std::string> desktopPrefixes()
{
    std::vector<std::string> prefixes;
    const char* current = std::getenv("XDG_CURRENT_DESKTOP");
    std::string_view list = current ? current : "";
    while (!list.empty()) {
        const auto colon = list.find(':');
        std::string name(list.substr(0, colon));
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can have.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!name.empty()) prefixes.push_back(name + "-");
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    // The empty prefix stands for the plain mimeapps.list and comes last, after the desktops' own
    // files: "ubuntu:GNOME" gives "ubuntu-", "gnome-" and "".
    prefixes.emplace_back();
    return prefixes;
}

void addStamp(std::string& stamp, const std::filesystem::path& file)
{
    struct stat info{};
    stamp += file.string();
    // A missing file adds only its path, so its appearing or vanishing changes the stamp. The
    // inode shows a file that was replaced by another of the same size and time.
    if (::stat(file.c_str(), &info) == 0) {
        stamp += '|' + std::to_string(info.st_size) + '|' + std::to_string(info.st_mtim.tv_sec) + '.' +
                 std::to_string(info.st_mtim.tv_nsec) + '|' + std::to_string(info.st_ino);
    }
    stamp += '\n';
}

std::optional<std::filesystem::path> programOf(const DesktopEntry& entry)
{
    // A hidden entry counts as no handler, even if its program is installed.
    if (entry.hidden) return std::nullopt;
    const auto arguments = entry.commandLine();
    if (arguments.empty()) return std::nullopt;
    return findProgram(arguments.front());
}

// xdg-mime's default handler id of a type; answered is false when the tool could not be run (nothing is
// known then), true when it ran, whatever it said.
std::optional<std::string> askXdgMime(std::string_view mimeType, std::size_t maxBytes, bool& answered)
{
    RunResult result;
    const HRESULT hr = runAndCapture({"xdg-mime", "query", "default", std::string(mimeType)}, &result);
    // Set before either early return. A non-zero exit code still counts as an answer, namely that
    // there is no default, and KeptTypeHandler may keep that.
    answered = SUCCEEDED(hr);
    if (FAILED(hr)) {
        kf::core::logWarning("xdg-mime cannot be run: the default handler of " + std::string(mimeType) + " is unknown");
        return std::nullopt;
    }
    if (result.exitCode != 0) return std::nullopt;
    std::string id = trimmed(std::string_view(result.output).substr(0, result.output.find('\n')));
    // An id that is too long is refused and not shortened, since a shortened one could name
    // another entry.
    if (!isDesktopFileId(id) || id.size() > maxBytes) return std::nullopt;
    return id;
}

} // namespace

std::optional<std::filesystem::path> desktopEntryProgram(const std::filesystem::path& entry)
{
    const auto read = DesktopEntry::read(entry);
    return read ? programOf(*read) : std::nullopt;
}

std::optional<std::filesystem::path> defaultSchemeHandler(std::string_view scheme)
{
    const auto entry = defaultSchemeHandlerEntry(scheme);
    return entry ? programOf(*entry) : std::nullopt;
}

std::optional<std::string> defaultTypeHandlerId(std::string_view mimeType, std::size_t maxBytes)
{
    // The flag is dropped here: callers get the same empty result for a tool that could not run
    // and for a type without a default.
    bool answered = false;
    return askXdgMime(mimeType, maxBytes, answered);
}

std::optional<std::string> defaultSchemeHandlerId(std::string_view scheme, std::size_t maxBytes)
{
    // A scheme is asked for as a type of its own: "mailto" becomes "x-scheme-handler/mailto".
    return defaultTypeHandlerId("x-scheme-handler/" + std::string(scheme), maxBytes);
}

std::optional<std::filesystem::path> defaultTypeHandler(std::string_view mimeType)
{
    const auto id = defaultTypeHandlerId(mimeType, std::string::npos);
    if (!id) return std::nullopt;
    const auto entry = DesktopEntry::find(*id);
    return entry ? programOf(*entry) : std::nullopt;
}

std::optional<std::filesystem::path> KeptTypeHandler::program()
{
    // Held while xdg-mime runs, so threads that ask at the same time wait for one answer and do
    // not each start the tool.
    std::lock_guard lock(m_lock);
    // Taken before the question is put. If the files change while the tool runs, the stored stamp
    // is already out of date and the next call asks again; a stamp taken afterwards would hide
    // that change.
    std::string stamp = defaultHandlerFilesStamp();
    if (m_stamp != stamp) {
        bool answered = false;
        m_id = askXdgMime(m_mimeType, std::string::npos, answered);
        // A tool that could not run says nothing about the defaults: the next ask tries again.
        if (answered) m_stamp = std::move(stamp);
        else m_stamp.reset();
    }
    if (!m_id) return std::nullopt;
    // Only the id is kept. The entry and its program are looked up on each call, so a handler that
    // was edited or uninstalled is noticed even when the stamp is unchanged.
    const auto entry = DesktopEntry::find(*m_id);
    return entry ? programOf(*entry) : std::nullopt;
}

// The stamp is only meant to be compared for equality. It takes in the environment too, because
// another desktop name or folder list changes the paths written into it.
std::string defaultHandlerFilesStamp()
{
    std::string stamp;
    const std::vector<std::string> prefixes = desktopPrefixes();
    for (const auto& folder : configFolders())
        for (const auto& prefix : prefixes) addStamp(stamp, folder / (prefix + "mimeapps.list"));
    const char* menu = std::getenv("XDG_MENU_PREFIX");
    for (const auto& folder : dataFolders()) {
        const auto applications = folder / "applications";
        for (const auto& prefix : prefixes) addStamp(stamp, applications / (prefix + "mimeapps.list"));
        // With the menu prefix "gnome-" this is gnome-defaults.list, stamped besides the plain
        // defaults.list.
        if (menu && *menu) addStamp(stamp, applications / (std::string(menu) + "defaults.list"));
        addStamp(stamp, applications / "defaults.list");
        addStamp(stamp, applications / "mimeinfo.cache");
    }
    return stamp;
}

std::size_t countDesktopEntries()
{
    std::size_t count = 0;
    auto countIn = [&count](const std::filesystem::path& folder, bool descend) {
        std::error_code error;
        std::vector<std::filesystem::path> subfolders;
        // The error_code forms keep a missing or unreadable folder from throwing: the loop just
        // ends, and what was counted before stays.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            // The entry's kind comes with the folder's listing; only a symbolic link is followed to learn it.
            std::error_code kind;
            // A broken symbolic link answers false to both questions and is not counted; its error
            // does not end the loop, because kind is separate from error.
            if (it->is_directory(kind)) {
                if (descend) subfolders.push_back(it->path());
            } else if (it->path().filename().string().ends_with(".desktop") && it->is_regular_file(kind)) {
                ++count;
            }
        }
        return subfolders;
    };
    // Goes one level deep: entries in applications/ and applications/x/ count, those in
    // applications/x/y/ do not. An entry present in two data folders counts twice.
    for (const auto& folder : dataFolders())
        for (const auto& subfolder : countIn(folder / "applications", true)) countIn(subfolder, false);
    return count;
}

} // namespace kf::shell
