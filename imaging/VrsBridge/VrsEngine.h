#pragma once
// The VirtualReScan engine library: "<install folder>/bin/VRScmd5.so", with its entry points by their
// exported names, the words of the host program that runs it (VrsEngineHost), and the open engines of
// this module, which callers hold under 32-bit handle numbers.
#include "platform/core/Library.h"
#include "platform/core/Types.h"

#include <filesystem>
#include <optional>

extern "C" {
// Runs the engine on one image file: input path, VRS profile name, an empty text, the property-set
// document, output path, work buffer and its size in bytes. 0 on success, else an engine error number.
using ProcessImageExFunction = int (*)(const char* input, const char* profile, const char* reserved,
                                       const char* document, const char* output, void* buffer, int bufferSize);
// Writes the text of an engine error into text (size bytes, zero-terminated) and its length into *length.
using GetVRSErrorTextFunction = int (*)(int error, char* text, int size, int* length);
// Called in this order when the engine is closed.
using CloseVRSFunction = int (*)();
using TermCmdFunction = int (*)();
}

namespace kf::vrs {

inline constexpr const char* kEngineFileName = "VRScmd5.so";
inline constexpr const char* kProcessImageExName = "ProcessImageEx";
inline constexpr const char* kGetVRSErrorTextName = "GetVRSErrorText";
inline constexpr const char* kCloseVRSName = "CloseVRS";
inline constexpr const char* kTermCmdName = "termcmd";

// The host program's exit statuses besides 0, and the first line "process" writes: "result <n>" (then
// the engine's text for a non-zero n), "exception <HRESULT as unsigned decimal>", or "no-entry".
inline constexpr int kHostUsage = 2;
inline constexpr int kHostLoadFailed = 3;
inline constexpr const char* kHostResult = "result";
inline constexpr const char* kHostException = "exception";
inline constexpr const char* kHostNoEntry = "no-entry";

// The engine library of an installation folder.
std::filesystem::path engineLibraryPath(const std::filesystem::path& installFolder);

// Keeps an opened engine library under a new handle number (never 0, never handed out twice in this
// module).
LONG keepEngine(const std::filesystem::path& library);
// The engine library kept under handle, or nothing.
std::optional<std::filesystem::path> findEngine(LONG handle);
// Takes the engine off the table: its library, or nothing for an unknown handle.
std::optional<std::filesystem::path> releaseEngine(LONG handle);

} // namespace kf::vrs
