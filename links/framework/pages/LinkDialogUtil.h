#pragma once
// The field checks of the link pages. A check that fails shows its message as a balloon on the edit
// (no title, no icon) and answers false; the caller keeps the field's last accepted value.
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kf::links::pages {

// The balloon of a link page: the message alone on the edit controlId.
void ShowFieldBalloon(kf::ui::Dialog& dialog, int controlId, std::string_view message);

// At most 63 characters (a longer text is refused without a balloon), each a letter, a digit, "-" or
// "."; the empty text passes.
bool CheckHostNameCharacters(kf::ui::Dialog& dialog, std::string_view text, int controlId, std::string_view message);
// Digits only, and a value from 0 to 65535 (the empty text is 0). A longer digit string is refused as out
// of range, never wrapped into it.
bool CheckPortNumber(kf::ui::Dialog& dialog, std::string_view text, int controlId, std::string_view message);
// Digits only.
bool CheckDigitsOnly(kf::ui::Dialog& dialog, std::string_view text, int controlId, std::string_view message);
// Fewer than 255 characters (UTF-8 text, counted by character).
bool CheckLengthBelow255(std::string_view text);
// The space available to this user on the volume of folder is at least bytesNeeded; false for an empty
// folder or when the space cannot be read; true when nothing is needed.
bool CheckFreeDiskSpace(const std::filesystem::path& folder, std::int64_t bytesNeeded);

} // namespace kf::links::pages
