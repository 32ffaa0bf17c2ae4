#pragma once
// The desktop's default program for an address scheme ("mailto"), as the desktop's own tool (xdg-mime)
// names it: a desktop entry in the XDG data folders, whose Exec line starts the program.
#include <filesystem>
#include <optional>
#include <string_view>

namespace kf::shell {

// The program that the default handler of scheme starts. Nothing when no handler is set, its desktop
// entry is missing or hidden (Hidden=true), or its program does not exist or is not executable.
std::optional<std::filesystem::path> defaultSchemeHandler(std::string_view scheme);

// The program a desktop entry file starts: the first word of its Exec line, looked up on PATH when it has
// no "/". Nothing for a hidden entry, an entry without Exec, or a program that is missing or not executable.
std::optional<std::filesystem::path> desktopEntryProgram(const std::filesystem::path& entry);

} // namespace kf::shell
