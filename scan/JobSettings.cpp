/*
 * Gathers what a job needs from the settings store, the registry and the device before pages are
 * acquired. ReadJobSettings wraps readSettings, which finds the event key, fetches the event
 * profile, then the configuration that profile names, then the values kept beside both. Each step
 * feeds the next: key and hardware name select the profile, whose flags and transfer bits decide
 * later reads. Device calls that must succeed throw, while optional store values that cannot be
 * read mostly leave the defaults in place.
 */
#include "scan/JobSettings.h"

#include "interfaces/IKFConversion.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "scan/PageImageOps.h"
#include "settings/ProductKey.h"
#include "shared/FileNameTemplate.h"

#include <memory>

namespace kf::scan {
namespace {

using kf::core::fieldText;

// The button texts without the channel groups that come first when the device has channels.
std::string plainButtonTexts(IKFTDevice* device, std::int16_t& count)
{
    count = 0;
    kf::core::throwIfFailed(device->GetButtonCount(&count), "reading the button count");
    BSTR texts;
    device->GetButtonNames(&texts); // a failure leaves the text empty
    LONG channels = 0;
    kf::core::throwIfFailed(device->GetUnitNumber(&channels), "reading the channel count");
    // Only a device with channels has its text cut, up to and including the last colon:
    // "A:Scan,Copy" becomes "Scan,Copy". Without channels a colon counts as part of a button's
    // name and stays.
    if (channels > 0) {
        const auto colon = texts.rfind(':');
        if (colon != std::string::npos) texts.erase(0, colon + 1);
    }
    return texts;
}

// Keeps empty pieces, so positions still match button indexes: "Scan,,Mail" gives "Scan", "" and
// "Mail". An empty text gives one empty piece, never an empty list.
std::vector<std::string> splitAt(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

// A text needs room for its terminating zero, so at most N - 1 characters are taken. A longer or
// missing value leaves the field as it was instead of being cut.
template <std::size_t N> void readField(const kf::registry::Key& key, const char* name, char (&field)[N])
{
    const auto text = key.readString(name);
    if (text && text->size() < N) kf::core::copyToField(field, *text);
}

void readDword(const kf::registry::Key& key, const char* name, std::uint32_t& field)
{
    if (const auto value = key.readDword(name)) field = *value;
}

// The event key of the job, or empty when none is known.
std::string eventKeyOf(ScanJob& job, IKFTDevice* device, JobSettings& settings)
{
    // Id 0xFFFE means the event is given by name. On a device with channels "A:Scan" yields the
    // prefix "A" and the key "Scan"; without channels, or without a colon, the whole name is the
    // key.
    if (job.eventId == 0xFFFE) {
        LONG channels = 0;
        kf::core::throwIfFailed(device->GetUnitNumber(&channels), "reading the channel count");
        const auto colon = job.eventName.rfind(':');
        if (channels > 0 && colon != std::string::npos) {
            settings.eventNamePrefix = job.eventName.substr(0, colon);
            return job.eventName.substr(colon + 1);
        }
        return job.eventName;
    }
    std::string name;
    // Here the id is a button index. An index the device has no text for gives an empty key, and
    // readSettings then skips the profile and the configuration without calling that an error.
    return ReadButtonName(device, job.eventId, name) ? name : std::string{};
}

// The feeder and flatbed bits of the event from what the device has.
void rewriteSourceFlags(IKFTDevice* device, _KFEVENT& event)
{
    _KFSCANINFO* raw = nullptr;
    kf::core::throwIfFailed(device->GetScanInfo(&raw), "reading the device's capabilities");
    // Takes ownership at once, so the record is freed however the function ends. A call that
    // succeeds but yields no record throws.
    const std::unique_ptr<_KFSCANINFO, kf::com::TaskMemDeleter> info(raw);
    if (!info) throw kf::core::HResultError(E_POINTER, "the device gave no capability record");
    // The profile's own source bits are discarded, so only the device's abilities count. A flatbed
    // alone leaves USEFB, a feeder with a flatbed sets both, and a device reporting neither is
    // treated as having a feeder.
    event.flags &= ~(KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB);
    if (info->ADF > 0 || info->Sheetfed > 0) event.flags |= KFCNFGFLAG_USEADF;
    if (info->Flatbed > 0) event.flags |= KFCNFGFLAG_USEFB;
    if (!(event.flags & (KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB))) event.flags |= KFCNFGFLAG_USEADF;
}

// Needs the event key and both records filled in: the key forms the EventProfiles path, the
// event's flags decide whether LinkEx is read, and the configuration's VRSConfig field decides the
// enhancement fallback.
void readConfigurationValues(IKeyfoldConfig& store, ScanJob& job, JobSettings& settings)
{
    DWORD value = 0;
    // Only 0 and 1 are taken as they are; a stored 2 or more becomes -1, which leaves the choice
    // to the device.
    if (SUCCEEDED(store.GetConfigRegistryDWORD("Edge Cleanup", &value))) settings.edgeCleanupMode = value <= 1 ? static_cast<int>(value) : -1;
    if (SUCCEEDED(store.GetConfigRegistryDWORD("Double-Feed Detection", &value))) settings.doubleFeed = value;
    if (SUCCEEDED(store.GetConfigRegistryDWORD("Skip Blank Page", &value))) {
        // The whole value is saved before the variable is reused for the sensitivity. Bit 0x1000
        // turns removal on: 0x1001 does so, 0x0001 does not.
        settings.blankPageOptions = value;
        if (value & 0x1000) {
            job.removesBlankPages = true;
            if (SUCCEEDED(store.GetConfigRegistryDWORD("BlankPageSensitivity", &value))) job.blankPageSensitivity = value;
        }
    }
    BSTR text;
    if (SUCCEEDED(store.GetConfigRegistryString("Redaction", &text))) settings.redactionText = text;
    const std::string eventPath = "EventProfiles\\" + settings.eventKey + "\\";
    // The variable still holds the redaction text; clearing it before each read keeps an earlier
    // value from passing for this one.
    text.clear();
    if (SUCCEEDED(store.GetConfigRegistryString(eventPath + "ButtonTokenFileName", &text)) && !text.empty())
        settings.firstNameTemplate = text;
    if (settings.event.flags & KFCNFGFLAG_MULTI_DEST) {
        text.clear();
        if (SUCCEEDED(store.GetConfigRegistryString(eventPath + "LinkEx", &text)))
            settings.extraDestinations = splitAt(text, '\x03');
    }
    settings.enhancement.clear();
    // With the engine usable, the configuration's own LucentaConfig wins. The default stands in
    // only when that read fails and VRSConfig is not empty; if VRSConfig is empty too, the
    // enhancement stays empty.
    if (UseLucentaEngine()) {
        settings.virtualReScan = false;
        text.clear();
        if (SUCCEEDED(store.GetConfigRegistryString("Default/LucentaConfig", &text))) settings.defaultEnhancement = text;
        text.clear();
        if (SUCCEEDED(store.GetConfigRegistryString("LucentaConfig", &text))) settings.enhancement = text;
        else if (!fieldText(settings.config.VRSConfig).empty()) settings.enhancement = settings.defaultEnhancement;
    } else if (text.clear(); SUCCEEDED(store.GetConfigRegistryString("LucentaConfig", &text)) && !text.empty()) {
        // The configuration asks for an engine this installation cannot run: its pages go on as scanned.
        kf::core::logWarning("the configuration \"" + fieldText(settings.config.name) + "\" asks for the enhancement engine (" + text +
                             "), which is not installed: its pages are not enhanced");
    }
}

// The OCR engine flags; a failure is the answer.
HRESULT readOcrEngine(JobSettings& settings)
{
    // Both flags are reset before the transfer bit is tested, so an event without OCR leaves
    // neither set and never creates the conversion component.
    settings.omniPage15 = settings.omniPage16 = false;
    if (!(settings.event.transfer & KFTRANSFER_OCR)) return S_OK;
    CLSID clsid{};
    ComPtr<IKFConversion> conversion;
    // Whatever goes wrong in reaching the component is answered as E_OUTOFMEMORY. readSettings
    // carries on past that code, while another failure code from the capability query ends its
    // work.
    if (FAILED(CLSIDFromProgID(kKFConversionVersionIndependentProgId, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IKFConversion::iid, conversion.putVoid())) ||
        !conversion)
        return E_OUTOFMEMORY;
    DWORD typeMask = 0;
    BSTR engine;
    const HRESULT hr = conversion->GetEngineCapabilities(&typeMask, &engine);
    if (FAILED(hr)) return hr;
    // The names must match exactly. Another engine leaves both flags false and still counts as
    // success.
    if (engine == "OmniPage 15 Capture SDK") settings.omniPage15 = true;
    else if (engine == "OmniPage 16 Capture SDK") settings.omniPage16 = true;
    return S_OK;
}

HRESULT readSettings(ScanJob& job, IKFTDevice* device, JobSettings& settings)
{
    // Reset up front, because the reads below write these only on success and would otherwise
    // leave values from an earlier use of the object.
    settings.extraDestinations.clear();
    settings.redactionText.clear();
    settings.firstNameTemplate = kDefaultNameTemplate;
    settings.secondNameTemplate.clear();
    settings.doubleFeed = 0;
    // Id 0xFFFF runs without an event: both records are zeroed and neither the store nor the
    // device is asked. The empty second template then means that documents are named like the page
    // files.
    if (job.eventId == 0xFFFF) {
        settings.config = _KFCONFIG{};
        settings.event = _KFEVENT{};
        return S_OK;
    }
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &clsid);
    ComPtr<IKeyfoldConfig> store;
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKeyfoldConfig, store.putVoid());
    if (FAILED(hr)) return hr;
    if (!store) return E_NOINTERFACE;

    settings.eventKey = eventKeyOf(job, device, settings);
    // The hardware name is the device's name text, as the tray program reads the profiles under it.
    BSTR name;
    kf::core::throwIfFailed(device->GetDeviceName(&name), "reading the device's hardware name");
    settings.hardwareName = name;

    HRESULT answer = S_OK;
    if (!settings.eventKey.empty()) {
        const std::string& hw = settings.hardwareName;
        // Comes before the profile is read, so the press is recorded even if the profile turns out
        // to be unreadable. A device that cannot list its buttons throws here and ends the whole
        // read.
        RecordLastPressed(device, settings.eventKey);
        // The registry is tried only after the store fails, and the event is given up only when
        // both fail. The configuration below has no such second source.
        if (FAILED(store->GetEventDetails(hw.c_str(), settings.eventKey.c_str(), &settings.event)) &&
            !ReadEventProfileDirect(hw, settings.eventKey, settings.event)) {
            answer = E_INVALIDARG;
        } else {
            rewriteSourceFlags(device, settings.event);
            const std::string config = fieldText(settings.event.config);
            if (FAILED(store->GetConfigDetails(hw.c_str(), config.c_str(), &settings.config))) {
                answer = E_INVALIDARG;
            } else {
                // The plain value names reach the key of the store's active copy: take one for the reads,
                // then have the store let go of it before it is freed here.
                _KFCONFIG* active = nullptr;
                store->GetActiveConfig(&active);
                const kf::com::TaskMemPtr<_KFCONFIG> held(active);
                readConfigurationValues(*store, job, settings);
                if (active) store->SetActiveConfig(-1);
            }
        }
    }

    _KFCPYFLAG copyFlags = 0;
    BSTR copyPath;
    LONG copyCount = 0;
    // These values hang on the hardware name alone, so they are read even with no event key or
    // after E_INVALIDARG. The count left starts at the full count.
    if (SUCCEEDED(store->CopyToFolderSettings(settings.hardwareName, &copyFlags, &copyPath, &copyCount))) {
        settings.copyFlags = copyFlags;
        settings.copyPath = copyPath;
        settings.copyCount = settings.copyCountLeft = copyCount;
    }

    // E_OUTOFMEMORY replaces an earlier E_INVALIDARG as the answer but lets the name templates
    // below be settled. Other failures return before that.
    if (const HRESULT ocr = readOcrEngine(settings); FAILED(ocr)) {
        if (ocr != E_OUTOFMEMORY) return ocr;
        answer = ocr;
    }

    // The button's template names the documents only: a template without a batch id or a page number
    // would give two pages, or two jobs, one page file.
    settings.secondNameTemplate = std::move(settings.firstNameTemplate);
    settings.firstNameTemplate = kDefaultNameTemplate;
    if (!kf::shared::checksUniqueFileNames()) {
        settings.event.flags |= KFCNFGFLAG_INSTDELIVERY;
        job.checksUniqueNames = false;
    }
    return answer;
}

} // namespace

// Exceptions from the helpers stop here and become the returned code. On failure the settings may
// be partly filled, since nothing is rolled back.
HRESULT ReadJobSettings(ScanJob& job, IKFTDevice* device, JobSettings& settings)
{
    try {
        return readSettings(job, device, settings);
    } catch (...) {
        return kf::core::hresultFromCurrentException("reading the job's settings");
    }
}

bool ReadEventProfileDirect(const std::string& hardwareName, const std::string& eventKey, _KFEVENT& event)
{
    const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER,
                                                kf::settings::productPath(hardwareName, "EventProfiles", eventKey), KEY_READ);
    if (!key) return false;
    // The key name is cut to fit its field, unlike the texts below, which readField skips when
    // they are too long.
    kf::core::copyToFieldTruncated(event.keyname, sizeof event.keyname, eventKey);
    readField(*key, "Name", event.name);
    readField(*key, "ScanConfig", event.config);
    readField(*key, "Link", event.Link);
    readDword(*key, "Flags", event.flags);
    readDword(*key, "Transfer", event.transfer);
    readDword(*key, "JPGQuality", event.JPGQuality);
    readDword(*key, "PDFQuality", event.PDFQuality);
    return true;
}

void RecordLastPressed(IKFTDevice* device, const std::string& eventKey)
{
    std::int16_t count = 0;
    const auto texts = splitAt(plainButtonTexts(device, count), ',');
    DWORD number = 0;
    // Bounded by both the pieces and the reported count, as the two may differ. With
    // "Scan,Copy,Mail" and a count of 3, the key "Copy" gives number 2; a key not found keeps 0.
    for (std::size_t i = 0; i < texts.size() && static_cast<int>(i) < count; ++i) {
        if (texts[i] == eventKey) {
            number = static_cast<DWORD>(i + 1);
            break;
        }
    }
    auto key = kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::kProductKey);
    // The name is stored without a terminating zero, as readers of this value expect.
    key.writeBinary("LastPressedName", eventKey.data(), eventKey.size(), REG_SZ);
    key.writeDword("LastPressedNumber", number);
}

bool ReadButtonName(IKFTDevice* device, DWORD buttonIndex, std::string& text)
{
    std::int16_t count = 0;
    const std::string texts = plainButtonTexts(device, count);
    if (count <= 0) return false;
    // A single button's text is taken whole, without splitting, so a comma in it survives. Only
    // index 0 is valid then.
    if (count == 1) {
        if (buttonIndex != 0) return false;
        text = texts;
        return true;
    }
    const auto entries = splitAt(texts, ',');
    // Both limits are needed: a count of 3 with the text "Scan,Copy" has no entry for index 2.
    if (buttonIndex >= static_cast<DWORD>(count) || buttonIndex >= entries.size()) return false;
    text = entries[buttonIndex];
    return true;
}

// ShouldAbandonJob builds the device's configuration event name from this text, so it has to be in
// place before that test runs.
void ReadDeviceName(ScanJob& job, IKFTDevice* device)
{
    BSTR name;
    kf::core::throwIfFailed(device->GetDeviceName(&name), "reading the device name");
    job.friendlyName = name;
}

} // namespace kf::scan
