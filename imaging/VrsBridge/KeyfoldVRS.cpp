/*
 * Serves the calls on the engine object by way of text settings, an information object and host
 * processes. A page takes the path OpenVRS, ProcessImage, CloseVRS: the first finds the library,
 * has a host prove that it loads and hands out a handle; the second turns the handle back into the
 * library's path, builds a property set from the settings and has a host process the page; the
 * last gives the handle up. The information object is created anew in each method that needs it,
 * so an engine that is not installed shows up as an empty pointer there and each such method has
 * its own answer for it.
 */
#include "imaging/VrsBridge/KeyfoldVRS.h"

#include "imaging/VrsBridge/EngineHost.h"
#include "imaging/VrsBridge/PropertySet.h"
#include "imaging/VrsBridge/SpeckleLine.h"
#include "imaging/VrsBridge/VrsEngine.h"
#include "imaging/VrsBridge/VrsSettings.h"
#include "interfaces/IVrsInfo.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/Files.h"
#include "platform/core/Format.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/ui/MessageBox.h"
#include "shared/ProfileKeywords.h"
#include "shared/ResourceStrings.h"
#include "shared/VrsScannerAliases.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace kf::vrs {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kCaptionId = 2003;
constexpr unsigned kExceptionTextId = 2004;
constexpr const char* kEngineVersionWithoutRotation = "4.10.039";

ComPtr<IVrsInfo> infoByClassId()
{
    ComPtr<IVrsInfo> info;
    if (FAILED(CoCreateInstance(CLSID_VRSInfoKF, nullptr, CLSCTX_ALL, IVrsInfo::iid, info.putVoid()))) return {};
    return info;
}

// Looks the class up by its registered name first, unlike infoByClassId, which uses the fixed
// class id. A name that is not registered and an object that cannot be created both give an empty
// pointer.
ComPtr<IVrsInfo> infoByProgId()
{
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kVrsInfoProgId, &clsid))) return {};
    ComPtr<IVrsInfo> info;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IVrsInfo::iid, info.putVoid()))) return {};
    return info;
}

// Handed to parseVrsSettings as a callback; a scanner for which the lookup writes nothing yields
// an empty range.
std::string speckleRangeOf(std::string_view scanner)
{
    std::string range;
    kf::shared::GetProfileSpeckleRange(scanner, &range);
    return range;
}

void showError(const std::string& text)
{
    kf::ui::messageBox(kf::ui::Window(), text, kf::shared::LoadResourceString(kCaptionId),
                       kf::ui::MB_OK | kf::ui::MB_ICONERROR);
}

// The code passes through 32 unsigned bits before it is widened to 64, so that 0x80004005 reaches
// the message as 2147500037 and not as a negative number with its upper half filled with ones.
void showException(HRESULT code)
{
    showError(kf::core::formatMessage(kf::shared::LoadResourceString(kExceptionTextId),
                                      {static_cast<std::int64_t>(static_cast<std::uint32_t>(code))}));
}

} // namespace

// The item is appended with no separator before it, so the incoming settings must end with their
// own semicolon: "A=1;" becomes "A=1;ScannerName=X;". Only S_OK counts as a selected scanner;
// another success code such as S_FALSE leaves both the settings and the scanner name without one.
EngineJob engineJob(std::string settings, IVrsInfo* info)
{
    EngineJob job{std::move(settings), {}, {}};
    if (!info) return job;
    info->GetVersion(&job.version);
    if (BSTR selected; info->GetSelectedScanner(&selected) == S_OK) {
        job.scanner = kf::shared::vrsStoredModelName(selected);
        job.settings += "ScannerName=" + job.scanner + ";";
    }
    return job;
}

KeyfoldVRS::KeyfoldVRS() { kf::shared::SetResourceModule("VrsBridge"); }

// The caller's string is written only after the record has been turned into text, so a refused
// record leaves it as it was.
HRESULT KeyfoldVRS::SetVRSConfig(_KFVRSCONFIG VRSConfig, BSTR* VRSSettings)
{
    if (!VRSSettings) return E_POINTER;
    const auto text = composeVrsSettings(VRSConfig);
    if (!text) return E_INVALIDARG;
    *VRSSettings = *text;
    return S_OK;
}

HRESULT KeyfoldVRS::GetVRSConfig(_KFVRSCONFIG* pVRSConfig, const BSTR& VRSSettings)
{
    if (!pVRSConfig) return E_POINTER;
    *pVRSConfig = parseVrsSettings(VRSSettings, &speckleRangeOf);
    return S_OK;
}

// Each field is zero except the color mode, which gets 3, the value GetColorMode gives for an
// ordinary scan mode without color detection.
HRESULT KeyfoldVRS::GetDefaultVRSSetting(_KFVRSCONFIG* pVRSConfig)
{
    if (!pVRSConfig) return E_POINTER;
    *pVRSConfig = _KFVRSCONFIG{};
    pVRSConfig->ColorMode = 3;
    return S_OK;
}

// A handle that is not 0 counts as already open, so a second call with the same variable starts no
// host and succeeds. The error numbers are positive and would pass SUCCEEDED, so callers must
// compare the answer with 0.
HRESULT KeyfoldVRS::OpenVRS(LONG* hInstance)
{
    if (!hInstance) return E_POINTER;
    if (*hInstance != 0) return 0;
    const auto info = infoByClassId();
    if (!info) return kEngineNotInstalled;
    BSTR folder;
    if (FAILED(info->GetInstallFolder(&folder)) || folder.empty()) return kEngineNotInstalled;
    // The engine runs in host processes of its own: loading it here only proves that it loads.
    const auto library = engineLibraryPath(folder);
    if (std::string reason; !hostOpensEngine(library, &reason)) {
        kf::core::logWarning("the VirtualReScan engine cannot be loaded from " + library.string() + ": " + reason);
        *hInstance = 0;
        return kEngineLoadFailed;
    }
    *hInstance = keepEngine(library);
    return 0;
}

// A host is told to close only when releaseEngine gives back a library path. The caller's handle
// is set to 0 in either case, which makes a second close do nothing.
HRESULT KeyfoldVRS::CloseVRS(LONG* hInstance)
{
    if (!hInstance) return E_POINTER;
    if (*hInstance == 0) return S_OK;
    if (const auto library = releaseEngine(*hInstance)) hostClosesEngine(*library);
    *hInstance = 0;
    return S_OK;
}

// Returns 0 only when the engine itself reported 0 for the page. The handle is checked before the
// strings are used, and an unknown handle gets the same answer as an empty file name or empty
// settings.
HRESULT KeyfoldVRS::ProcessImage(LONG hInstance, const BSTR& bstrInputFile, const BSTR& bstrOutputFile,
                                 const BSTR& bstrSettings, LONG iScanMode)
{
    const auto library = hInstance == 0 ? std::nullopt : findEngine(hInstance);
    if (!library || bstrInputFile.empty() || bstrOutputFile.empty() || bstrSettings.empty()) return kMissingArgument;

    const auto info = infoByClassId();
    // Works without an information object too: the settings then go on unchanged, while version
    // and scanner stay empty.
    const auto [settings, version, scanner] = engineJob(bstrSettings, info.get());
    _KFVRSCONFIG record{};
    GetVRSConfig(&record, settings);
    // The color mode that came with the settings text is replaced here by the one that fits this
    // page's scan mode. It has to happen before the rotation test below, which depends on the
    // mode.
    GetColorMode(iScanMode, record.ColorDetect, &record.ColorMode);
    // Engine version 4.10.039 orients black-and-white pages only.
    if (version == kEngineVersionWithoutRotation && record.AutoRotate && record.ColorMode != 3) record.AutoRotate = 0;
    const std::string document = buildPropertySet(record, scanner, info.get());

    const HostOutcome outcome = hostProcessesPage(*library, bstrInputFile, kf::core::fieldText(record.ProfileName),
                                                  document, bstrOutputFile);
    // An engine error with a text and an exception put up a message box; a missing entry point
    // returns its number silently, and a failed host goes on to the log entry after the switch.
    switch (outcome.kind) {
    case HostOutcome::Kind::Result:
        if (outcome.number == 0) return 0;
        // The page's file name goes under the engine's own text, so the user can tell which page
        // it was. An error without a text shows no box and is told by the return value alone.
        if (!outcome.errorText.empty()) showError(outcome.errorText + "\n" + std::string(bstrInputFile));
        return kEngineReportedError;
    case HostOutcome::Kind::Exception:
        showException(outcome.exception);
        return kEngineCallFailed;
    case HostOutcome::Kind::NoEntry:
        return kEngineCallFailed;
    case HostOutcome::Kind::Failed:
        break;
    }
    // The engine's process ended without an answer. The page is not processed and the caller goes on with
    // it as scanned; the log keeps the reason and the job's status reports the failure, without a box that
    // would hold an unattended job until someone answers it.
    kf::core::logError("VirtualReScan did not process the page " + std::string(bstrInputFile) + ": " + outcome.reason);
    return kEngineCallFailed;
}

// Scan mode 2 gives 2, scan mode 4 gives 1, and other values give 3. Color detection is applied
// last and wins: scan mode 2 with detection on gives 1.
HRESULT KeyfoldVRS::GetColorMode(LONG iScanMode, LONG bColorDetect, LONG* iColorMode)
{
    if (!iColorMode) return E_POINTER;
    LONG mode = 3;
    if (iScanMode == 2) mode = 2;
    else if (iScanMode == 4) mode = 1;
    if (bColorDetect) mode = 1;
    *iColorMode = mode;
    return S_OK;
}

// Creates the object instead of just looking up its name, so a registration whose object cannot
// start counts as absent.
HRESULT KeyfoldVRS::IsVRS_Present() { return infoByProgId() ? S_OK : S_FALSE; }

// The value is initialized before anything can fail, so the caller may clear it after S_FALSE as
// well. A missing engine and a setting it does not answer both come back as S_FALSE.
HRESULT KeyfoldVRS::GetScannerSetting(const BSTR& bstrScannerName, int iSettingType, VARIANT* pvValue)
{
    if (!pvValue) return E_POINTER;
    VariantInit(pvValue);
    const auto info = infoByClassId();
    if (!info) return S_FALSE;
    return info->QueryScannerSetting(bstrScannerName, iSettingType, pvValue) == S_OK ? S_OK : S_FALSE;
}

// Selects the scanner, then copies the shared ".cps" profiles into the engine's profile folder,
// replacing files of the same name. A failed copy is logged and does not change the answer.
HRESULT KeyfoldVRS::SetDefaultScanner(const BSTR& bstrScannerName)
{
    const auto info = infoByClassId();
    if (!info || info->SelectScanner(bstrScannerName) != S_OK) return S_FALSE;
    if (BSTR folder; SUCCEEDED(info->GetProfileFolder(&folder)) && !folder.empty()) {
        std::error_code ec;
        // With the error code passed in, a profile folder that cannot be opened gives an empty
        // loop instead of an exception.
        for (const auto& entry : fs::directory_iterator(kf::core::folderPath(kf::core::Folder::Profiles), ec)) {
            if (!entry.is_regular_file(ec) || entry.path().extension() != ".cps") continue;
            if (const DWORD error = kf::core::copyFile(entry.path(), fs::path(folder) / entry.path().filename(), true))
                kf::core::logWarning("the VRS profile " + entry.path().string() + " was not copied (error " +
                                     std::to_string(error) + ")");
        }
    }
    // The answer comes from reading the selection back, so S_OK means that the engine now names
    // this very scanner.
    BSTR selected;
    return info->GetSelectedScanner(&selected) == S_OK && selected == bstrScannerName ? S_OK : S_FALSE;
}

// An empty profile name has nothing to write and succeeds. The name is checked before it is joined
// into a path, because it becomes part of a file name that is then rewritten.
HRESULT KeyfoldVRS::SetSpeckleSizeInProfile(_KFVRSCONFIG VRSConfig)
{
    const std::string profile = kf::core::fieldText(VRSConfig.ProfileName);
    if (profile.empty()) return S_OK;
    if (!isPlainProfileName(profile)) return E_INVALIDARG;
    const auto info = infoByClassId();
    BSTR folder;
    // Without the engine's folder there is no profile to write: a name alone would be a path relative to
    // whatever the current directory is.
    if (!info || FAILED(info->GetInstallFolder(&folder)) || folder.empty()) return S_OK;
    return rewriteSpeckleLine(fs::path(folder) / "bin" / "profiles" / (profile + ".cps"), VRSConfig.SpeckleSize);
}

// The caller's string is touched only on success; S_FALSE covers both a missing engine and a
// version it does not give.
HRESULT KeyfoldVRS::GetVRSVersion(BSTR* bstrVersionNumber)
{
    if (!bstrVersionNumber) return E_POINTER;
    const auto info = infoByProgId();
    if (!info) return S_FALSE;
    BSTR version;
    if (FAILED(info->GetVersion(&version))) return S_FALSE;
    *bstrVersionNumber = version;
    return S_OK;
}

} // namespace kf::vrs
