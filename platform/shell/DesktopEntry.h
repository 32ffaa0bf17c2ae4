#pragma once
// Desktop entries (".desktop" files): what the desktop knows of an installed program: its name, its icon
// and the command that starts it. Only the main group "[Desktop Entry]" is read; Name and Icon in the
// user's message language when the entry has them localised for it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::shell {

struct DesktopEntry {
    std::filesystem::path file;
    std::string name;    // Name, localised for the user's message locale when the entry is
    std::string icon;    // Icon (localised alike): an icon name of the theme, or an absolute file path
    std::string exec;    // Exec, its string escapes undone; field codes still in
    std::string tryExec; // TryExec: the program whose presence the entry depends on
    bool hidden = false; // Hidden=true: the entry counts as deleted
    bool terminal = false; // Terminal=true: the program runs in a terminal window
    std::vector<std::string> mimeTypes; // MimeType: the types (and "x-scheme-handler/<scheme>") it opens

    // Reads a desktop entry file; nothing when it cannot be read or has no main group.
    static std::optional<DesktopEntry> read(const std::filesystem::path& file);
    // The entry of a desktop file id ("mailer.desktop"), looked up in the "applications" folder of the user's
    // data folder, then of each system data folder: the first file found decides, so that a user's own copy
    // (hidden or not) replaces the system's. Nothing for an id with a folder part, or when no file is found.
    static std::optional<DesktopEntry> find(std::string_view id);
    // The entry that starts program (an absolute path): its TryExec, or the first word of its Exec, is that
    // path. Folders are searched in order of precedence and each folder's entries by file id, so a user's
    // copy of an id (hidden or not) replaces the system's; hidden entries do not count. Nothing when no
    // entry names the program.
    static std::optional<DesktopEntry> forProgram(const std::filesystem::path& program);
    // The available entries whose MimeType lists mimeType, in the order of the data folders and, in each,
    // of their file ids; an id found in an earlier folder (available or not) hides the same id in the later
    // ones, as a user's copy of an id replaces the system's.
    static std::vector<DesktopEntry> entriesFor(std::string_view mimeType);

    // Whether the entry counts as installed: not hidden, and its TryExec (when it has one) names an
    // executable file, found on PATH when the name has no "/".
    bool available() const;

    // The Exec line as an argument vector, as the desktop starts it without files: quoted arguments keep
    // their blanks and lose their escapes, field codes ("%u", "%F", ...) are dropped and "%%" becomes "%".
    // Empty when the line is empty or its quoting is broken.
    std::vector<std::string> commandLine() const;
};

// Whether id is a desktop file id of its own ("mailer.desktop"): no folder part, nothing hidden.
bool isDesktopFileId(std::string_view id);

// The XDG data folders in order of precedence: XDG_DATA_HOME (else ~/.local/share), then XDG_DATA_DIRS
// (else /usr/local/share and /usr/share).
std::vector<std::filesystem::path> dataFolders();

// The desktop entry of the default program of an address scheme ("mailto"), as the desktop's own tool
// (xdg-mime) names it. Nothing when xdg-mime cannot run, no default is set, or its entry is missing or
// hidden.
std::optional<DesktopEntry> defaultSchemeHandlerEntry(std::string_view scheme);

} // namespace kf::shell
