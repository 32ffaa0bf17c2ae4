/*
 * Maps scanner device names to profile names and copies a product's scanner profile into the
 * shared settings folder. installVrsProfile reads the product's XML, compares its MajorMinor
 * attribute with the engine version, and from that decides whether to install, update or leave
 * things alone. An already installed profile is replaced only when both versions are known and the
 * product's is not older.
 */
#include "shared/VrsProfiles.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "shared/DottedVersion.h"

#include <cctype>
#include <system_error>

namespace kf::shared {
namespace {

namespace fs = std::filesystem;

// The leading blank keeps a longer attribute name that ends in MajorMinor from matching, and the
// value starts right after the quote.
constexpr std::string_view kMajorMinor = " MajorMinor=\"";

// The model name without the blank before its number ("QM 538" to "QM538").
std::string withoutNumberBlank(const std::string& model)
{
    // Only the last blank is looked at, and only a digit after it lets the blank go.
    const auto blank = model.rfind(' ');
    if (blank == std::string::npos || blank + 1 >= model.size() || !std::isdigit(static_cast<unsigned char>(model[blank + 1])))
        return model;
    return model.substr(0, blank) + model.substr(blank + 1);
}

} // namespace

std::string vrsModelName(std::string_view deviceName)
{
    // "QM538 #2" gives "QM538"; without " #" the position is npos and the whole name is kept.
    const auto instance = deviceName.find(" #");
    return std::string(deviceName.substr(0, instance));
}

VrsScannerNames vrsScannerNames(const std::string& model)
{
    for (const auto& alias : kVrsModelAliases) {
        if (model != alias.stored) continue;
        // When the stored name differs from the reported one only by that blank, the reported form
        // serves for both names; otherwise the second stays as stored.
        if (alias.reported == withoutNumberBlank(model)) return {std::string(alias.reported), std::string(alias.reported)};
        return {std::string(alias.reported), model};
    }
    return {model, model};
}

fs::path vrsScannerSettingsFolder()
{
    return kf::core::folderPath(kf::core::Folder::CommonAppData) / "Zezir" / "Vrs" / "Scanner Settings";
}

VrsProfileInstall installVrsProfile(const fs::path& productFolder, const std::string& profileName,
                                    const std::optional<std::string>& engineVersion)
{
    // The result is dropped; the call is made only for its check, before ".xml" is added to the
    // name.
    kf::core::childPath(productFolder, profileName);  // the name itself must be a plain file name
    const fs::path product = kf::core::childPath(productFolder, profileName + ".xml");
    const fs::path installed = kf::core::childPath(vrsScannerSettingsFolder(), profileName + ".xml");
    std::error_code error;
    std::string text;
    std::string bytes;
    if (fs::exists(product, error)) {
        try {
            bytes = kf::core::readFile(product);
            text = kf::core::decodeTextFile(bytes);
        } catch (const kf::core::HResultError&) {
            text.clear();  // an unreadable product profile installs nothing
        }
    }
    std::optional<std::string> majorMinor;
    bool installAsFile = true;
    if (const auto at = text.find(kMajorMinor); at != std::string::npos) {
        const auto start = at + kMajorMinor.size();
        const auto end = text.find('"', start);
        if (end != std::string::npos && end > start) {
            majorMinor = text.substr(start, end - start);
            // Compared as numbers field by field: a profile made for 9.1 is older than engine 10.0. An
            // engine that gives no version counts as the oldest.
            if (compareDottedVersions(*majorMinor, engineVersion.value_or("")) >= 0) {
                // Removes everything from the leading blank through the closing quote: in <P
                // MajorMinor="9.1"> at is 2 and end is 18, so 17 characters go and <P> remains.
                text.erase(at, end + 1 - at);
                installAsFile = false;
            }
        }
    }
    if (text.empty()) return VrsProfileInstall::None;
    if (fs::exists(installed, error)) {
        // Profile 10.0 with engine 9.1 replaces the installed file; profile 9.1 with engine 10.0
        // leaves it. The text written has already lost its attribute above.
        if (majorMinor && engineVersion && compareDottedVersions(*majorMinor, *engineVersion) >= 0) {
            kf::core::writeFileAtomically(installed, text);
            return VrsProfileInstall::Updated;
        }
        return VrsProfileInstall::None;
    }
    fs::create_directories(installed.parent_path());
    // A profile whose attribute was not removed is written as its original bytes, so its encoding
    // stays as delivered.
    kf::core::writeFileAtomically(installed, installAsFile ? bytes : text);
    return VrsProfileInstall::Installed;
}

} // namespace kf::shared
