#pragma once
// Starting a desktop entry with files: its Exec line filled with the files' paths, as the desktop itself
// starts it. Every start is an argument vector handed to startDetached, never a shell.
#include "platform/core/HResult.h"
#include "platform/shell/DesktopEntry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kf::shell {

using ArgumentVector = std::vector<std::string>;

// The argument vectors that start entry with files (local paths, handed over as they are, also for the
// address codes). "%f" and "%u" take one file each, so the entry starts once per file; "%F" and "%U" take
// all the files in one start. A line without a file code gets one file appended per start. "%i" becomes
// "--icon" and the Icon value (nothing without an icon), "%c" the Name, "%k" the entry's file, "%%" a
// percent sign; the deprecated codes ("%d", "%D", "%n", "%N", "%v", "%m") are dropped. Without files the
// entry starts once, its file codes dropped.
// Nothing (the entry is refused) when the entry has no Exec, runs in a terminal, uses an unknown code or a
// code inside quotes, or its quoting is broken.
std::optional<std::vector<ArgumentVector>> entryLaunchCommands(const DesktopEntry& entry,
                                                              const std::vector<std::filesystem::path>& files);

// Whether the entry's Exec line takes a list of files in one start ("%F" or "%U").
bool entryTakesFileList(const DesktopEntry& entry);

// Starts entry with files: every argument vector of entryLaunchCommands goes to startDetached, also after
// one of them failed. S_OK when all started; E_INVALIDARG when the entry is refused; else the error of the
// first start that failed.
HRESULT startEntry(const DesktopEntry& entry, const std::vector<std::filesystem::path>& files);

} // namespace kf::shell
