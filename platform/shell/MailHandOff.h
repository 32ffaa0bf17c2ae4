#pragma once
// Handing files to the user's own mail program through the desktop's tool (xdg-email): the mail program
// opens a new message with the files attached, and the user completes and sends it there.
#include "platform/shell/Run.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace kf::shell {

// xdg-email's exit statuses.
constexpr int kMailHandOffDone = 0;
constexpr int kMailHandOffSyntaxError = 1;
constexpr int kMailHandOffFileMissing = 2;
constexpr int kMailHandOffNoMailProgram = 3;
constexpr int kMailHandOffFailed = 4;
constexpr int kMailHandOffNoPermission = 5;

// Whether the tool is installed (on PATH).
bool hasMailHandOff();

// Opens a new message with the subject and the files attached, in order, and waits until the tool is done
// (for most mail programs: until the message window has been handed the files). S_OK once the tool ran,
// with its exit status and error output in result; ERROR_FILE_NOT_FOUND when the tool is not installed.
// Texts go as UTF-8 whatever the locale.
HRESULT composeMail(std::string_view subject, const std::vector<std::filesystem::path>& attachments, RunResult* result);

} // namespace kf::shell
