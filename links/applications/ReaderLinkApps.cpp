/*
 * Finds PDF programs in two places and saves them as records. Adobe's products are looked up
 * through their registry keys, the desktop's readers through the handlers of the PDF media type,
 * and both become PdfAppRecord values in the order found. storePdfAppRecord writes one such record
 * below the link's settings key.
 */
#include "links/applications/ReaderLinkApps.h"

#include "platform/registry/Registry.h"
#include "platform/shell/TypeHandlers.h"


namespace kf::applications {
namespace {

using kf::registry::Key;

struct PdfProduct {
    const char* key;      // "SOFTWARE\Adobe\<product>\"; the version and "\InstallPath" follow
    const char* program;  // the program file in the registered folder
    const char* name;     // the record's name before the version
    const char* formats;
};

constexpr PdfProduct kProducts[] = {
    {"SOFTWARE\\Adobe\\Acrobat Reader\\", "AcroRd32.exe", "Acrobat Reader ", "PDF,SPDF,IPDF"},
    {"SOFTWARE\\Adobe\\Adobe Acrobat\\", "Acrobat.exe", "Adobe Acrobat ", "TIFF,PDF,SPDF,IPDF"},
};
constexpr int kNewestVersion = 10;

} // namespace

std::vector<PdfAppRecord> findRegisteredPdfApps()
{
    std::vector<PdfAppRecord> found;
    for (const PdfProduct& product : kProducts) {
        for (int version = kNewestVersion; version >= 1; --version) {
            const std::string number = std::to_string(version) + ".0";
            const auto folder = Key::tryReadValue(HKEY_LOCAL_MACHINE, product.key + number + "\\InstallPath", "");
            const auto text = folder ? folder->text() : std::nullopt;
            // Passes over a missing value and one without text, so an older version can still be
            // taken.
            if (!text) continue;
            // An empty folder still names a full path: never a bare program name looked up on PATH.
            std::string program = *text;
            // A folder "/opt/reader" becomes "/opt/reader/AcroRd32.exe"; one that already ends in
            // a slash gets no second one.
            if (program.empty() || program.back() != '/') program += '/';
            found.push_back({product.name + number, program + product.program, product.formats, {}});
            // Versions run from newest to oldest, so the first hit ends the search for this
            // product.
            break;
        }
    }
    return found;
}

std::vector<PdfAppRecord> findDesktopPdfReaders()
{
    std::vector<PdfAppRecord> found;
    for (const auto& handler : kf::shell::typeHandlers("application/pdf"))
        found.push_back({handler.entry.name, handler.program.string(), "PDF,SPDF,IPDF", handler.entry.file});
    return found;
}

void storePdfAppRecord(const std::string& settingsPath, const PdfAppRecord& record)
{
    Key key = Key::create(HKEY_CURRENT_USER, settingsPath + "\\" + record.name);
    // desktopEntry is not written, so the stored record alone does not tell how a desktop's reader
    // is started.
    key.writeString("ExecutablePath", record.ExecutablePath);
    key.writeString("SupportedFormats", record.SupportedFormats);
}

} // namespace kf::applications
