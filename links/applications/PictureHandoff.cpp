/*
 * Decides which of a job's files are converted first and builds the command lines that hand them
 * over. Nothing is started or converted here: the caller runs the conversion with the flags and
 * starts each returned argument list.
 */
#include "links/applications/PictureHandoff.h"

#include "interfaces/IKFConversion.h"
#include "platform/shell/DesktopEntry.h"
#include "platform/shell/EntryLaunch.h"

#include <algorithm>
#include <cctype>

namespace kf::applications {

bool convertsBeforeHandoff(const std::filesystem::path& document, const BitmapOptions& options)
{
    if (!options.convertToJpeg && !options.useScreenDpi) return false;
    // "scan.BMP" gives ".bmp" and is converted; a file named just ".bmp" has no extension by the
    // library's rules and is not.
    std::string extension = document.filename().extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".bmp";
}

DWORD conversionFlags(const BitmapOptions& options)
{
    DWORD flags = 0;
    if (options.convertToJpeg) flags |= KFCONVERT_JPEG;
    if (options.useScreenDpi) flags |= KFCONVERT_SCREENDPI;
    return flags;
}

std::optional<std::vector<std::vector<std::string>>> pictureHandoffCommands(const std::filesystem::path& executablePath,
                                                                            bool supportStacks,
                                                                            const std::vector<std::filesystem::path>& files)
{
    if (executablePath.extension() == ".desktop") {
        const auto entry = shell::DesktopEntry::read(executablePath);
        // No value means the entry is refused, which callers tell apart from an empty list of
        // starts.
        if (!entry || !entry->available()) return std::nullopt;
        return shell::entryLaunchCommands(*entry, files);
    }
    std::vector<std::vector<std::string>> starts;
    if (supportStacks) {
        std::vector<std::string> argv{executablePath.string()};
        for (const auto& file : files) argv.push_back(file.string());
        starts.push_back(std::move(argv));
    } else {
        // Two files give two starts, and no files give none, unlike the stack case above, which
        // then starts the program alone.
        for (const auto& file : files) starts.push_back({executablePath.string(), file.string()});
    }
    return starts;
}

} // namespace kf::applications
