#pragma once
// Font families the program can draw with, and fonts it adds for itself.
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Geometry.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kf::ui {

// Whether a family of exactly this name (case counts) is installed or was added by the process; false
// without an application object. Any thread.
bool hasFontFamily(std::string_view family);

// Adds the fonts of a font file for this process only: no other program sees them and nothing is
// announced. Answers the number of families the file brought (0 for a missing file or one that holds no
// font, and without an application object). The fonts stay until the process ends. Any thread.
int addApplicationFont(const std::filesystem::path& file);

// The size the text takes on one line in the font. Without an application object: zero. Any thread.
Size textExtent(std::string_view text, const FontSpec& font);
// The text as it fits into width pixels in the font on one line: unchanged when it fits, else cut at a
// character and ended with an ellipsis. Without an application object: unchanged. Any thread.
std::string elideText(std::string_view text, const FontSpec& font, int width);

} // namespace kf::ui
