#pragma once
// The tray program's entries in the class table: the TrayHandler class (local server, multiple use) and
// its AppID, which runs it as the interactive user.
#include "platform/com/ClassFactory.h"
#include "platform/core/HResult.h"

#include <filesystem>

namespace kf::tray {

constexpr GUID kTrayWatchAppId = makeGuid("002AC775-5D00-4DD1-A453-0D80EE84C385");
constexpr GUID kTrayWatchTypeLib = makeGuid("6CE7C450-1FA6-4D26-BC94-D8C92FA248E6");

const kf::com::ClassEntry& trayHandlerEntry();
// Writes the class, its ProgIDs, the AppID (with "RunAs"), "Programmable" and "TypeLib" for the program
// at programPath.
HRESULT registerTrayWatch(const std::filesystem::path& programPath) noexcept;
// Removes what registerTrayWatch wrote, except the AppID key itself.
HRESULT unregisterTrayWatch(const std::filesystem::path& programPath) noexcept;

} // namespace kf::tray
