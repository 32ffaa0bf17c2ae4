/*
 * Answers questions about the engine from an ini description and from profile files. The object
 * holds no data: each method here builds its own StandInDescription and journals the call before
 * it checks any argument, so refused calls are recorded too. The one thing written is the chosen
 * scanner, kept in a file of the user's application data, so the choice outlasts the object.
 * SelectScanner and QueryScannerSetting both pass the name through knownScanner, which turns any
 * case into the description's own spelling; the folder and profile methods start from
 * installFolder.
 */
#include "outside/vrs/VrsInfoStandIn.h"

#include "outside/standins/StandInDescription.h"
#include "outside/vrs/VrsProfile.h"
#include "platform/core/Files.h"
#include "platform/core/IniFile.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <optional>
#include <system_error>

namespace kf::standins {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "VRSInfo";
constexpr const char* kScannerPrefix = "Scanner ";

fs::path installFolder(const StandInDescription& description)
{
    const std::string folder = description.text(kName, "InstallFolder");
    return folder.empty() ? kf::core::installPrefix() / "lib/keyfold4/VRS" : fs::path(folder);
}

fs::path selectionFile() { return kf::core::folderPath(kf::core::Folder::UserAppData) / "StandIns" / "VRSInfo.selected"; }

// The scanner's name as the description spells it, for a name in any case.
std::optional<std::string> knownScanner(const StandInDescription& description, std::string_view name)
{
    // Without a description file there are no sections to search, so each name counts as unknown.
    if (description.file().empty()) return std::nullopt;
    for (const auto& section : kf::core::IniFile::sectionNames(description.file())) {
        if (!kf::core::startsWithNoCase(section, kScannerPrefix)) continue;
        // The prefix has 8 characters with its space, so the section "Scanner ABC" leaves "ABC".
        const std::string scanner = section.substr(std::string_view(kScannerPrefix).size());
        if (kf::core::equalsNoCase(scanner, name)) return scanner;
    }
    return std::nullopt;
}

} // namespace

HRESULT VrsInfoStandIn::GetVersion(BSTR* version)
{
    const StandInDescription description(kName);
    description.journal("GetVersion", {});
    if (!version) return E_POINTER;
    *version = description.text(kName, "Version", "4.10.040");
    return S_OK;
}

HRESULT VrsInfoStandIn::GetInstallFolder(BSTR* folder)
{
    const StandInDescription description(kName);
    description.journal("GetInstallFolder", {});
    if (!folder) return E_POINTER;
    *folder = installFolder(description).string();
    return S_OK;
}

HRESULT VrsInfoStandIn::GetProfileFolder(BSTR* folder)
{
    const StandInDescription description(kName);
    description.journal("GetProfileFolder", {});
    if (!folder) return E_POINTER;
    *folder = (installFolder(description) / "bin" / "profiles").string();
    return S_OK;
}

HRESULT VrsInfoStandIn::SelectScanner(const BSTR& scannerName)
{
    const StandInDescription description(kName);
    description.journal("SelectScanner", {{"name", scannerName}});
    const auto scanner = knownScanner(description, scannerName);
    // An unknown name leaves the earlier selection as it was.
    if (!scanner) return E_INVALIDARG;
    try {
        fs::create_directories(selectionFile().parent_path());
        // The description's spelling is stored, not the caller's. The folder is made first because
        // a user's first selection may find none.
        kf::core::writeFileAtomically(selectionFile(), *scanner);
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("VRSInfo SelectScanner");
    }
}

HRESULT VrsInfoStandIn::GetSelectedScanner(BSTR* scannerName)
{
    const StandInDescription description(kName);
    description.journal("GetSelectedScanner", {});
    if (!scannerName) return E_POINTER;
    std::error_code ec;
    // No selection is S_FALSE, which is a success code, and the caller's text stays untouched.
    // With ec, a failed status query counts as no file instead of throwing outside the try block.
    if (!fs::is_regular_file(selectionFile(), ec)) return S_FALSE;
    try {
        *scannerName = kf::core::readFile(selectionFile());
        // The stored name is not compared with the description again, so a scanner whose section
        // has since gone is still returned.
        return scannerName->empty() ? S_FALSE : S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("VRSInfo GetSelectedScanner");
    }
}

HRESULT VrsInfoStandIn::QueryScannerSetting(const BSTR& scannerName, LONG settingType, VARIANT* value)
{
    const StandInDescription description(kName);
    description.journal("QueryScannerSetting", {{"name", scannerName}, {"type", std::to_string(settingType)}});
    if (!value) return E_POINTER;
    const auto scanner = knownScanner(description, scannerName);
    if (!scanner || (settingType != 1 && settingType != 2)) return E_INVALIDARG;
    // The default of -1 marks a missing entry, so an entry below zero is refused just like an
    // absent one, while 0 is valid. Setting1=3 answers 0x8003.
    const long setting = description.number(kScannerPrefix + *scanner, "Setting" + std::to_string(settingType), -1);
    if (setting < 0) return E_INVALIDARG;
    *value = VARIANT(static_cast<LONG>(0x8000 + setting));
    return S_OK;
}

HRESULT VrsInfoStandIn::GetProfileProperty(const BSTR& profileName, const BSTR& propertyName, LONG* value)
{
    const StandInDescription description(kName);
    description.journal("GetProfileProperty", {{"profile", profileName}, {"property", propertyName}});
    if (!value) return E_POINTER;
    *value = -1;
    const auto profile = readVrsProfile(installFolder(description) / "bin" / "profiles", profileName);
    // An unknown profile, an absent property and a value that is no number all end as S_OK with
    // -1, so the caller cannot tell them apart.
    if (!profile) return S_OK;
    // The map compares property names exactly, with case, unlike the scanner names.
    if (const auto found = profile->find(propertyName); found != profile->end())
        *value = static_cast<LONG>(kf::core::parseInteger(found->second).value_or(-1));
    return S_OK;
}

} // namespace kf::standins
