/*
 * Prepares VirtualReScan for a scanner: the device name is cut to a model, the model is mapped to
 * an engine name and a profile name, the matching profile is installed if needed, and the engine
 * is told its default scanner. Profiles come from the product's folder and go to a machine-wide
 * settings folder, with version numbers deciding whether an installed one is replaced. Separate
 * functions install a profile without a version check, test whether the Lucenta engine may be
 * used, and take a named mutex as a busy mark.
 */
#include "scan/VrsScanner.h"

#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "shared/DottedVersion.h"
#include "shared/EnhancementComponents.h"
#include "shared/VrsScannerAliases.h"

#include <algorithm>
#include <optional>

namespace fs = std::filesystem;

namespace kf::scan {
namespace {

fs::path installedProfileFolder()
{
    return kf::core::folderPath(kf::core::Folder::CommonAppData) / "Zezir" / "Vrs" / "Scanner Settings";
}

// A profile path from a model name, which comes from the device: only a plain file name.
std::optional<fs::path> profileIn(const fs::path& folder, std::string_view name)
{
    try {
        return kf::core::childPath(folder, std::string(name) + ".xml");
    } catch (const kf::core::HResultError&) {
        kf::core::logWarning("the scanner model \"" + std::string(name) + "\" is not a file name: it has no VRS profile");
        return std::nullopt;
    }
}

// Removes spaces only, so that two spellings such as "AB 12" and "AB12" compare as equal; tabs and
// letter case still count.
std::string withoutBlanks(std::string_view text)
{
    std::string out(text);
    out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
    return out;
}

// A product profile's text: 8-bit, or UTF-16 after the bytes FF FE; written back in the same form.
struct ProfileText {
    std::string text;
    bool utf16 = false;
    std::string bytes() const
    {
        if (!utf16) return text;
        // The marker comes first and each unit follows low byte first, matching what
        // readProfileText expects.
        std::string out = "\xFF\xFE";
        for (const char16_t unit : kf::core::utf8ToUtf16(text)) {
            out += static_cast<char>(unit & 0xFF);
            out += static_cast<char>(unit >> 8);
        }
        return out;
    }
};

ProfileText readProfileText(const fs::path& file)
{
    const std::string bytes = kf::core::readFile(file);
    // The casts matter where char is signed: the byte FF would otherwise be -1 and never equal
    // 0xFF.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
        return {kf::core::utf16ToUtf8(kf::core::utf16Units(std::string_view(bytes).substr(2), false)), true};
    return {bytes, false};
}

// Installs the product's profile of the model when the engine's version asks for it (see SetVrsScanner).
void installProductProfile(const VrsScannerNames& names, const std::string& version)
{
    const auto product = profileIn(kf::core::folderPath(kf::core::Folder::Profiles), names.profile);
    const auto installed = profileIn(installedProfileFolder(), names.profile);
    if (!product || !installed) return;
    ProfileText profile;
    const bool hasProduct = fs::exists(*product);
    if (hasProduct) profile = readProfileText(*product);
    std::string mm;
    bool copyAsFile = true;
    constexpr std::string_view kMajorMinor = " MajorMinor=\"";
    if (const auto at = profile.text.find(kMajorMinor); at != std::string::npos) {
        const auto start = at + kMajorMinor.size();
        const auto end = profile.text.find('"', start);
        // The value between the quotes; it stays empty when the profile has no such attribute.
        mm = profile.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Versions compare as numbers field by field: a profile made for 9.1 is older than engine 10.0.
        if (!mm.empty() && kf::shared::compareDottedVersions(mm, version) >= 0) {
            // Takes out the whole attribute with its leading blank and closing quote: for
            // MajorMinor="10.0" that is 18 characters. The text now differs from the product's
            // file, so copying that file would bring the attribute back.
            profile.text.erase(at, (end == std::string::npos ? profile.text.size() : end + 1) - at);
            copyAsFile = false;
        }
    }
    // Reached with no text when the product has no profile for this model; an installed one then
    // stays as it is.
    if (profile.text.empty()) return;
    if (fs::exists(*installed)) {
        // An installed profile gives way only to one made for this engine version or a later one.
        // With engine 10.0, a product profile marked 10.0 replaces it, while one marked 9.1 or
        // unmarked leaves it alone.
        if (!mm.empty() && !version.empty() && kf::shared::compareDottedVersions(mm, version) >= 0)
            kf::core::writeFileAtomically(*installed, profile.bytes());
        return;
    }
    fs::create_directories(installed->parent_path());
    // With nothing installed, even an older or unmarked profile is better than none and is copied
    // byte for byte, its version attribute included.
    if (copyAsFile && hasProduct) kf::core::writeFileAtomically(*installed, kf::core::readFile(*product));
    else kf::core::writeFileAtomically(*installed, profile.bytes());
}

} // namespace

// Cuts at the first " #", so "AB 12 #2" gives "AB 12"; a name without that mark is returned whole,
// since find then yields npos.
std::string VrsModelName(std::string_view deviceName)
{
    const auto unit = deviceName.find(" #");
    return std::string(deviceName.substr(0, unit));
}

VrsScannerNames VrsNamesForModel(std::string_view model)
{
    // The shared table maps the engine's names to the models': read backwards here.
    for (const auto& alias : kf::shared::kVrsModelAliases) {
        if (model != alias.stored) continue;
        const std::string engine(alias.reported);
        // When the two names differ only in blanks, the profile is looked up under the engine's
        // spelling; otherwise it keeps the model's own name. A model outside the table serves as
        // both names.
        if (withoutBlanks(alias.reported) == withoutBlanks(alias.stored)) return {engine, engine};
        return {engine, std::string(model)};
    }
    return {std::string(model), std::string(model)};
}

// Answers whether a profile is in place afterwards. One already installed is kept whatever its
// version, and a bad name, a missing product profile or a failed copy gives false, not an
// exception.
bool EnsureVrsProfile(std::string_view model)
{
    const auto installed = profileIn(installedProfileFolder(), model);
    if (!installed) return false;
    try {
        if (fs::exists(*installed)) return true;
        const auto product = profileIn(kf::core::folderPath(kf::core::Folder::Profiles), model);
        if (!product || !fs::exists(*product)) return false;
        fs::create_directories(installed->parent_path());
        kf::core::writeFileAtomically(*installed, kf::core::readFile(*product));
        return true;
    } catch (...) {
        kf::core::hresultFromCurrentException("installing the VRS profile of " + std::string(model));
        return false;
    }
}

bool IsLucentaUsable()
{
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kLucentaEngineComProgId, &clsid))) return false;
    ComPtr<ILucentaEngineCOM> engine;
    // Only S_OK counts as installed; S_FALSE, though a success code, does not.
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ILucentaEngineCOM::iid, engine.putVoid())) || !engine ||
        engine->IsLucentaInstalled() != S_OK)
        return false;
    try {
        const auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\Global\\LucentaEngine");
        // The setting can only switch the engine off: a missing key or value counts as 1, and an
        // error while reading also leaves it usable.
        return !key || key->readDword("UsagePreference").value_or(1) != 0;
    } catch (...) {
        return true;
    }
}

// The mutex's existence is the mark, so it is never owned or waited on. The caller holds the
// returned handle for as long as the mark is to stand and closes it to release it; null means
// another holder has it.
HANDLE TakeVrsBusyMark()
{
    // The layer's default permissions keep the mark to this user's processes: nobody else can hold it
    // to block every VirtualReScan job.
    const HANDLE mark = CreateMutex(nullptr, FALSE, kVrsBusyMutexName);
    if (!mark) throw kf::core::HResultError(HRESULT_FROM_WIN32(GetLastError()), "creating the VirtualReScan busy mark");
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // This handle would itself keep the mutex alive after the real holder let go.
        CloseHandle(mark);
        return 0;
    }
    return mark;
}

// Without the bridge component there is no scanner to set, and that counts as success; otherwise
// the answer is whether the engine accepted the name.
bool SetVrsScanner(std::string_view deviceName)
{
    const std::string model = VrsModelName(deviceName);
    ComPtr<IKeyfoldVRS> bridge;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldVRS, nullptr, CLSCTX_ALL, IKeyfoldVRS::iid, bridge.putVoid())) || !bridge)
        return true;
    const VrsScannerNames names = VrsNamesForModel(model);
    BSTR version;
    bridge->GetVRSVersion(&version);
    try {
        installProductProfile(names, version);
    } catch (...) {
        kf::core::hresultFromCurrentException("installing the VRS profile of " + names.profile);
    }
    return bridge->SetDefaultScanner(names.engine) == S_OK;
}

} // namespace kf::scan
