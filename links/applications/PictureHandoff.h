#pragma once
// How the image application link hands a job's files to an application record: which files the
// conversion component turns first, with which flags, and the starts that hand them over.
#include "platform/core/Types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kf::applications {

// The link's two options for bitmaps.
struct BitmapOptions {
    bool convertToJpeg = false;  // ConvertToJpeg
    bool useScreenDpi = false;   // UseScreenDpi
};

// Whether a document goes through the conversion component: an option is on and the file name's
// extension is ".bmp" in any letter case (a folder named "x.bmp" does not make its files bitmaps).
bool convertsBeforeHandoff(const std::filesystem::path& document, const BitmapOptions& options);

// The conversion flags of the options: KFCONVERT_JPEG for ConvertToJpeg, KFCONVERT_SCREENDPI for
// UseScreenDpi.
DWORD conversionFlags(const BitmapOptions& options);

// The starts that hand files to a record's program. A desktop entry (".desktop") starts as the desktop
// starts it; nothing when the entry cannot be read or is refused. Any other program gets all files in one
// start when the record takes stacks ([program, files...], also without files), else one start per file
// ([program, file]).
std::optional<std::vector<std::vector<std::string>>> pictureHandoffCommands(const std::filesystem::path& executablePath,
                                                                            bool supportStacks,
                                                                            const std::vector<std::filesystem::path>& files);

} // namespace kf::applications
