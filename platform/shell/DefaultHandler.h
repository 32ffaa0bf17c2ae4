#pragma once
// The desktop's default program for an address scheme ("mailto") or a file type ("application/pdf"), as
// the desktop's own tool (xdg-mime) names it: a desktop entry in the XDG data folders, whose Exec line starts the program.
#include <cstddef>
#include <filesystem>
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

// The number of desktop entries ("*.desktop" regular files) in the "applications" folders of the XDG data
// folders and in their subfolders one level down: the programs installed for the desktop.
std::size_t countDesktopEntries();

// The program a desktop entry file starts: the first word of its Exec line, looked up on PATH when it has
// no "/". Nothing for a hidden entry, an entry without Exec, or a program that is missing or not executable.
std::optional<std::filesystem::path> desktopEntryProgram(const std::filesystem::path& entry);

} // namespace kf::shell
