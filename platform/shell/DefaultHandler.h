#pragma once
// The desktop's default program for an address scheme ("mailto") or a file type ("application/pdf"), as
// the desktop's own tool (xdg-mime) names it: a desktop entry in the XDG data folders, whose Exec line starts the program.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kf::shell {

// The program that the default handler of scheme starts. Nothing when no handler is set, its desktop
// entry is missing or hidden (Hidden=true), or its program does not exist or is not executable.
std::optional<std::filesystem::path> defaultSchemeHandler(std::string_view scheme);

// The desktop file id of the default handler of scheme as xdg-mime answers it ("mailer.desktop"), with
// no check of the entry itself. Nothing when none is set, the tool cannot be run, or the id is longer
// than maxBytes or is no plain file id.
std::optional<std::string> defaultSchemeHandlerId(std::string_view scheme, std::size_t maxBytes);

// The desktop file id of the default program of a file type ("application/pdf") as xdg-mime answers it;
// the same rules as defaultSchemeHandlerId.
std::optional<std::string> defaultTypeHandlerId(std::string_view mimeType, std::size_t maxBytes);

// The program that opens files of a type ("application/pdf") by default. Nothing when no default is set,
// its desktop entry is missing or hidden, or its program does not exist or is not executable.
std::optional<std::filesystem::path> defaultTypeHandler(std::string_view mimeType);

// What the files behind the default handlers are like now: path, size and modification time of every
// list of defaults that xdg-mime reads ("mimeapps.list" and its desktop-prefixed forms in the XDG config
// folders and the applications folders, "defaults.list", "mimeinfo.cache"). Equal stamps mean an equal
// answer; taking one starts no process.
std::string defaultHandlerFilesStamp();

// The default program of one file type, kept between asks. Asking xdg-mime starts a shell script that
// takes a second or more on a busy machine, so it is asked again only when the lists of defaults it reads
// have changed (defaultHandlerFilesStamp). The entry and its program are checked at every ask, so that a
// hidden entry or a removed program shows at once. Safe to share between threads.
class KeptTypeHandler {
public:
    explicit KeptTypeHandler(std::string mimeType) : m_mimeType(std::move(mimeType)) {}
    // What defaultTypeHandler answers for the type now.
    std::optional<std::filesystem::path> program();

private:
    std::mutex m_lock;
    const std::string m_mimeType;
    std::optional<std::string> m_stamp;  // the stamp m_id was asked under; nothing before the first ask
    std::optional<std::string> m_id;     // xdg-mime's answer under m_stamp
};

// The number of desktop entries ("*.desktop" regular files) in the "applications" folders of the XDG data
// folders and in their subfolders one level down: the programs installed for the desktop.
std::size_t countDesktopEntries();

// The program a desktop entry file starts: the first word of its Exec line, looked up on PATH when it has
// no "/". Nothing for a hidden entry, an entry without Exec, or a program that is missing or not executable.
std::optional<std::filesystem::path> desktopEntryProgram(const std::filesystem::path& entry);

} // namespace kf::shell
