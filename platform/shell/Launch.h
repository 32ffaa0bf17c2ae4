#pragma once
// Starting programs and opening documents with the desktop's default program. Programs are started with
// an argument vector, never through a shell, so no argument is ever read as a command.
#include "platform/core/HResult.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::shell {

// Starts argv[0] (found on PATH when it has no "/") with the arguments, detached: the call returns once
// the program runs, and nobody waits for it. S_OK, or the error that kept it from starting
// (ERROR_FILE_NOT_FOUND when there is no such program).
HRESULT startDetached(const std::vector<std::string>& argv);

// Opens a file or an address with the program the desktop associates with it (xdg-open). A target that
// starts with "-" is refused with E_INVALIDARG (it would read as an option).
HRESULT openWithDefaultProgram(std::string_view target);

// The "file://" address of an absolute path, with every byte outside the unreserved set and "/"
// percent-encoded.
std::string fileUrl(const std::filesystem::path& path);
// The text with every byte outside the unreserved set (letters, digits, "-._~") and alsoKept
// percent-encoded, for a part of an address.
std::string percentEncode(std::string_view text, std::string_view alsoKept);

// For tests: while a recorder is set, startDetached hands it the argument vector and starts nothing.
using LaunchRecorder = std::function<void(const std::vector<std::string>& argv)>;
void setLaunchRecorder(LaunchRecorder recorder);

} // namespace kf::shell
