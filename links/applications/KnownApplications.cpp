/*
 * Matches a table of image applications against the desktop entries on the machine and returns one
 * result per installed application. The table is passed in, so a link with another table can use
 * the same search.
 */
#include "links/applications/KnownApplications.h"

#include "platform/shell/DesktopEntry.h"
#include "platform/shell/EntryLaunch.h"

namespace kf::applications {

std::span<const KnownApplication> knownApplications()
{
    static const KnownApplication table[] = {
        {"GIMP", {"gimp.desktop", "org.gimp.GIMP.desktop"}, "BMP,JPG,JP2,GIF,TIF,PNG,PSD,PDF"},
        {"Krita", {"org.kde.krita.desktop", "krita.desktop"}, "BMP,JPG,GIF,TIF,PNG,PSD"},
        {"Gwenview", {"org.kde.gwenview.desktop"}, "BMP,JPG,GIF,TIF,PNG"},
        {"Eye of GNOME", {"org.gnome.eog.desktop", "eog.desktop"}, "BMP,JPG,GIF,TIF,PNG"},
    };
    return table;
}

std::vector<FoundApplication> findInstalledApplications(std::span<const KnownApplication> table)
{
    std::vector<FoundApplication> found;
    for (const auto& row : table) {
        // The first id that passes wins and ends the row, so an application installed under two
        // ids gives one result.
        for (const char* id : row.desktopIds) {
            const auto entry = shell::DesktopEntry::find(id);
            // The commands are built without files, purely to test that the entry can be started.
            if (!entry || !entry->available() || !shell::entryLaunchCommands(*entry, {})) continue;
            found.push_back({row.name, std::filesystem::absolute(entry->file), row.formats, shell::entryTakesFileList(*entry)});
            break;
        }
    }
    return found;
}

} // namespace kf::applications
