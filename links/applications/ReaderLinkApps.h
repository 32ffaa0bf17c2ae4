#pragma once
// The PDF applications as Adobe's registration names them (below HKEY_LOCAL_MACHINE) and as the desktop's
// entries name them, and the PDF application link's records of them below its settings key
// ("<container>\PDF Applications").
#include <filesystem>
#include <string>
#include <vector>

namespace kf::applications {

// One PDF application, as a record of the link.
struct PdfAppRecord {
    std::string name;              // "Acrobat Reader 9.0", "Adobe Acrobat 10.0": the link position's name
    std::string ExecutablePath;    // the program file in the registered folder; its existence is not checked
    std::string SupportedFormats;  // comma list, answered as the native extensions
    std::filesystem::path desktopEntry;  // the desktop entry that starts a desktop's reader; empty for Adobe's
};

inline constexpr const char* kPdfAppsSubkey = "\\PDF Applications";

// The newest registered Acrobat Reader, then the newest registered Adobe Acrobat (versions 10 down to 1,
// "SOFTWARE\Adobe\<product>\<n>.0\InstallPath", its default value the program's folder). A version key
// without that value is passed over.
std::vector<PdfAppRecord> findRegisteredPdfApps();

// The desktop's PDF readers: the default program for "application/pdf" first, then every other installed
// program whose desktop entry opens PDF files; each named as its entry names it, its program an
// executable file.
std::vector<PdfAppRecord> findDesktopPdfReaders();

// Writes the record as its subkey of the key at settingsPath (below HKEY_CURRENT_USER). Throws
// HResultError when the store refuses.
void storePdfAppRecord(const std::string& settingsPath, const PdfAppRecord& record);

} // namespace kf::applications
