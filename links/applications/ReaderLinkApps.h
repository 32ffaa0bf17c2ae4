#pragma once
// The PDF applications as Adobe's registration names them (below HKEY_LOCAL_MACHINE), and the PDF
// application link's records of them below its settings key ("<container>\PDF Applications").
#include <string>
#include <vector>

namespace kf::applications {

// One PDF application, as a record of the link.
struct PdfAppRecord {
    std::string name;              // "Acrobat Reader 9.0", "Adobe Acrobat 10.0": the link position's name
    std::string ExecutablePath;    // the program file in the registered folder; its existence is not checked
    std::string SupportedFormats;  // comma list, answered as the native extensions
};

inline constexpr const char* kPdfAppsSubkey = "\\PDF Applications";

// The newest registered Acrobat Reader, then the newest registered Adobe Acrobat (versions 10 down to 1,
// "SOFTWARE\Adobe\<product>\<n>.0\InstallPath", its default value the program's folder). A version key
// without that value is passed over.
std::vector<PdfAppRecord> findRegisteredPdfApps();

// Writes the record as its subkey of the key at settingsPath (below HKEY_CURRENT_USER). Throws
// HResultError when the store refuses.
void storePdfAppRecord(const std::string& settingsPath, const PdfAppRecord& record);

} // namespace kf::applications
