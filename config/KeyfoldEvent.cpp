/*
 * Runs a button page, or the multi-function page, that binds a scanner button to destinations, a
 * file format and a scan configuration. Activate loads the stored event into m_event before the
 * window exists, onInitDialog fills the lists from it, edits mark the page dirty and applyPage
 * writes the event back and tells the tray program. Destination rows carry an index into m_links
 * plus state bits, and m_linkIcons uses the same index, so both must change together. The pages of
 * one frame share ConfigureState, whose marks also decide which button NotifyTray makes active.
 */
#include "config/KeyfoldEvent.h"

#include "config/ConfigureState.h"
#include "config/KeyfoldEventParts.h"
#include "interfaces/IKFConversion.h"
#include "interfaces/ILinkBroker.h"
#include "interfaces/ITrayHandler.h"
#include "platform/com/Activation.h"
#include "platform/core/Format.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "platform/shell/DefaultHandler.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageHook.h"
#include "platform/ui/Painter.h"
#include "shared/LinkCacheReader.h"
#include "shared/OptionFlags.h"
#include "shared/ScannerDevice.h"
#include "shared/SendToApplication.h"

#include <algorithm>
#include <map>

namespace kf::config {

// An id missing from the module's string table gives empty text, so callers need no error path.
std::string text(unsigned id) { return kf::core::StringTable::forModule("Configure").text(id).value_or(std::string()); }

// Without the registry key the default ProfileLocking is returned and the shared locking test is
// not even asked. The list and the extensions are read whether or not locking turns out to be
// enabled.
ProfileLocking profileLocking()
{
    static constexpr std::string_view kProfileLockingKey = "Software\\Trevalon\\Keyfold 4.0\\Global\\ProfileLocking";
    ProfileLocking locking;
    const auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kProfileLockingKey);
    if (!key) return locking;
    locking.enabled = kf::shared::IsProfileLockingEnabled();
    if (const auto value = key->readValue("SupportedLinks")) {
        // The value may be a multi-string or a single string; a single one becomes a list with one
        // entry, so callers handle one shape.
        if (value->type == REG_MULTI_SZ) {
            locking.supportedLinks = value->multiText();
        } else if (const auto single = value->text()) {
            locking.supportedLinks.push_back(*single);
        }
    }
    if (const auto ext = key->readValue("SupportNativeExt"))
        if (const auto single = ext->text()) locking.nativeExtensions = *single;
    return locking;
}

namespace {

using namespace kf::ui;
using kf::core::copyToField;
using kf::core::fieldText;

constexpr COLORREF kChosenFill = RGB(207, 207, 255);
constexpr COLORREF kUnchosenFill = RGB(240, 240, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kUnchosenText = RGB(92, 92, 92);
constexpr COLORREF kIncompatibleText = RGB(172, 172, 172);
// The pictures of the page's own destination rows.
constexpr unsigned kStillImagePicture = 291;
constexpr unsigned kNoDestinationPicture = 290;

// The module's one mouse hook and the destination lists it relays for.
struct HookTable {
    // 0 means that no hook is installed. The first page to initialise installs it and the last one
    // destroyed removes it.
    int hook = 0;
    // Keyed by the window of the destination list, because that is the window a mouse message
    // names.
    std::map<HWND, CKeyfoldEvent*> pages;
};
HookTable& hookTable()
{
    static HookTable table;
    return table;
}

// Adds a picture of the module to a list; a missing one keeps its place as an empty picture.
void addPicture(ImageList& list, unsigned id)
{
    Image picture = Image::resource("Configure", id);
    // Pictures are drawn by their index. Skipping a missing one would shift all later pictures,
    // and in the link icons it would break the match with m_links.
    if (picture.isNull()) {
        kf::core::logWarning("the picture " + std::to_string(id) + " of the button pages is missing");
        picture = Image(list.imageSize().cx, list.imageSize().cy);
    }
    list.addIcon(picture);
}

// A button page's template; 132 adds the function selector above the lists: the spin, the function
// display it steps (widened for two digits at set-up), the function's name and a line under the name.
DialogTemplate makeTemplate(int id)
{
    DialogTemplate t;
    t.id = id;
    t.cx = 340;
    t.cy = 214;
    t.style = kChild;
    // The upper edges move down by 24 for the function selector while the list bottoms stay put:
    // the destination list ends at 17 + 158 = 175, or at 41 + 134 = 175 with the selector.
    const int top = id == 132 ? 24 : 0;
    auto& c = t.controls;
    if (id == 132) {
        c.push_back({IDC_FUNCTION_SPIN, ControlKind::UpDown, "", {7, 2, 10, 20}, kWrap});
        c.push_back({IDC_FUNCTION_DISPLAY, ControlKind::Static, "", {19, 2, 22, 20}, kOwnerDraw});
        c.push_back({IDC_FUNCTION_NAME, ControlKind::Edit, "", {47, 2, 286, 20}, kTabStop});
        c.push_back({IDC_FUNCTION_LINE, ControlKind::EtchedLine, "", {47, 23, 286, 2}});
    }
    c.push_back({IDC_DESTINATION_LABEL, ControlKind::Static, "Select destination:", {7, 6 + top, 150, 8}});
    c.push_back({IDC_DESTINATIONS, ControlKind::ListBox, "", {7, 17 + top, 150, 158 - top},
                 kTabStop | kBorder | kOwnerDraw | kNoStrings | kNotify});
    c.push_back({IDC_REFRESH, ControlKind::PushButton, "Refresh", {7, 192, 60, 14}, kTabStop});
    c.push_back({IDC_PROPERTIES, ControlKind::PushButton, "Properties...", {97, 192, 60, 14}, kTabStop | kDisabled});
    c.push_back({IDC_FORMAT_LABEL, ControlKind::Static, "Select format:", {168, 6 + top, 160, 8}});
    c.push_back({IDC_FORMATS, ControlKind::ListBox, "", {168, 17 + top, 165, 40},
                 kTabStop | kBorder | kOwnerDraw | kNoStrings | kNotify | kMultiColumn});
    c.push_back({IDC_SINGLE_FILES, ControlKind::CheckBox, "Create single image files", {168, 60 + top, 165, 10}, kTabStop});
    // The flatbed and feeder boxes lie on the same line as the single-files box and start hidden;
    // showing them together with it would make them overlap.
    c.push_back({IDC_USE_FLATBED, ControlKind::CheckBox, "Flatbed", {168, 60 + top, 80, 10}, kHidden});
    c.push_back({IDC_USE_FEEDER, ControlKind::CheckBox, "Feeder", {250, 60 + top, 80, 10}, kHidden});
    c.push_back({IDC_CONFIGURATION_LABEL, ControlKind::Static, "Select configuration:", {168, 76 + top, 160, 8}});
    c.push_back({IDC_CONFIGURATIONS, ControlKind::ListBox, "", {168, 87 + top, 165, 99 - top},
                 kTabStop | kBorder | kOwnerDrawVariable | kNoStrings | kNotify});
    c.push_back({IDC_NEW_CONFIG, ControlKind::PushButton, "New...", {168, 192, 38, 14}, kTabStop});
    c.push_back({IDC_COPY_CONFIG, ControlKind::PushButton, "Copy...", {210, 192, 38, 14}, kTabStop});
    c.push_back({IDC_EDIT_CONFIG, ControlKind::PushButton, "Edit...", {252, 192, 38, 14}, kTabStop});
    c.push_back({IDC_DELETE_CONFIG, ControlKind::PushButton, "Delete", {294, 192, 39, 14}, kTabStop});
    return t;
}

} // namespace

DialogTemplate buttonPageTemplate(int id) { return makeTemplate(id); }

CKeyfoldEvent::CKeyfoldEvent(LONG button)
    : ConfigurePage<CKeyfoldEvent>(makeTemplate(button == kMultiFunction ? 132 : 110), PageResources{106, 107, 108, 0}, ""),
      m_button(button)
{
    // Remembers the channel that was active when the page was made, before activateFunctions can
    // change it.
    if (multiFunction()) m_startChannel = configureState().ActiveChannel;
    // The format pictures: image, TIFF, JPEG, PDF, text, then 5 to 8 for the sub-formats.
    m_largeIcons = ImageList(32, 32, ILC_COLOR32 | ILC_MASK, 9, 1);
    // The order is the index the rows draw with. The PDF and text places each choose between two
    // pictures, by whether a PDF reader and an OCR engine are present, so the count and the later
    // indexes stay the same.
    for (unsigned id : {219u, 218u, 220u, IsPdfReaderInstalled() ? 205u : 279u, IsOcrAvailable() ? 206u : 276u, 207u, 288u, 289u, 230u})
        addPicture(m_largeIcons, id);
    // The configuration kinds: black-and-white, greyscale, colour, scanner interface, then the markers.
    m_smallIcons = ImageList(16, 16, ILC_COLOR32 | ILC_MASK, 5, 1);
    for (unsigned id : {212u, 211u, 500u, 210u, 213u, 287u, 233u}) addPicture(m_smallIcons, id);
}

CKeyfoldEvent::~CKeyfoldEvent() = default;

std::string CKeyfoldEvent::pageString(unsigned id) const { return text(id); }

unsigned CKeyfoldEvent::helpTopic(int controlId) const
{
    switch (controlId) {
    case IDC_REFRESH: return 0x5001;
    case IDC_PROPERTIES: return 0x5002;
    case IDC_NEW_CONFIG: return 0x5003;
    case IDC_COPY_CONFIG: return 0x5004;
    case IDC_EDIT_CONFIG: return 0x5005;
    case IDC_DELETE_CONFIG: return 0x5006;
    case IDC_USE_FEEDER: return 0x5007;
    case IDC_USE_FLATBED: return 0x5008;
    case IDC_DESTINATIONS: return 0x5009;
    case IDC_FORMATS: return 0x500A;
    case IDC_CONFIGURATIONS: return 0x500B;
    case IDC_FUNCTION_NAME: return 0x500C;
    case IDC_FUNCTION_DISPLAY: return 0x500D;
    case IDC_FUNCTION_SPIN: return 0x500E;
    case IDC_SINGLE_FILES: return 0x500F;
    default: return 0;
    }
}

bool CKeyfoldEvent::onHelp(const HelpInfo& info)
{
    // translateAccelerator sets this mark when F1 goes down. It is cleared on use, so the next
    // request, which may come from a help-mode click, goes to the control's topic again.
    if (m_helpKeyPressed) {
        // F1 opens the help document; a click in help mode shows the control's topic.
        m_helpKeyPressed = false;
        return kf::shared::ShowHelpTopic(kPageHelpDocument, "");
    }
    return ConfigurePage<CKeyfoldEvent>::onHelp(info);
}

bool CKeyfoldEvent::IsOcrAvailable()
{
    ConfigureState& state = configureState();
    // The mask is asked for once and kept in the shared state. A failure is kept too, as 0, so the
    // OCR engine then counts as absent without being asked again while that state lasts.
    if (!state.OcrEngineMask) {
        DWORD mask = 0;
        ComPtr<IKFConversion> conversion;
        if (SUCCEEDED(CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid, conversion.putVoid())) && conversion) {
            BSTR name;
            // The engine may have written part of an answer before failing, so the mask is set
            // back to 0. Bit 0x1 of the kept mask is what counts as available.
            if (FAILED(conversion->GetEngineCapabilities(&mask, &name))) mask = 0;
        }
        state.OcrEngineMask = mask;
    }
    return *state.OcrEngineMask & 0x1;
}

bool CKeyfoldEvent::IsPdfReaderInstalled()
{
    ConfigureState& state = configureState();
    // Kept for the process while the desktop's lists of defaults stay as they are: asking the desktop
    // runs a script that takes seconds on a busy machine. The pages of one frame share one answer.
    static kf::shell::KeptTypeHandler pdfReader("application/pdf");
    if (!state.PdfReaderInstalled) state.PdfReaderInstalled = pdfReader.program().has_value();
    return *state.PdfReaderInstalled;
}

// ---- Activate, Apply and the tray ------------------------------------------------------------------

std::string CKeyfoldEvent::readLinkEx(const std::string& keyname)
{
    BSTR value;
    // A missing store, a failed read and an empty value all come back as empty text, meaning that
    // the event has no further destinations.
    if (!m_store || FAILED(m_store->GetConfigRegistryString("EventProfiles\\" + keyname + "\\LinkEx", &value))) return {};
    return value;
}

HRESULT CKeyfoldEvent::writeLinkEx(const std::string& keyname, const std::string& value)
{
    return m_store ? m_store->SetConfigRegistryString("EventProfiles\\" + keyname + "\\LinkEx", value) : E_FAIL;
}

// Makes a fresh event for a name and key and stores it at once, so that it exists before the user
// edits anything. It overwrites m_event and m_extraLinks, which addDeviceFunctions then copies,
// and it needs m_store to be set.
void CKeyfoldEvent::startDefaultEvent(const std::string& name, const std::string& keyname)
{
    const ConfigureState& state = configureState();
    m_event = _KFEVENT{};
    m_event.hwguid = state.ActiveHardwareClsid;
    copyToField(m_event.name, name);
    copyToField(m_event.keyname, keyname);
    copyToField(m_event.Link, text(325));
    copyToField(m_event.config, text(325));
    m_event.flags = KFCNFGFLAG_SHOWALL | KFCNFGFLAG_SWPRGSS | KFCNFGFLAG_SWSTATS;
    m_event.transfer = KFTRANSFER_UNDEF;
    m_event.JPGQuality = 70;
    m_event.PDFQuality = 70;
    m_extraLinks.clear();
    HRESULT hr = m_store->StoreEventInfo(state.ActiveHardwareName, &m_event);
    // Clears further destinations that an earlier profile may have left under the same key;
    // otherwise the new event would pick them up at the next load.
    if (SUCCEEDED(hr)) hr = writeLinkEx(keyname, "");
    if (FAILED(hr)) {
        // The page opens with the default event all the same; Apply stores it.
        kf::core::logWarning("the default event of \"" + keyname + "\" cannot be stored: " + kf::core::messageForHResult(hr));
        setDirty(true);
    }
}

// Finds the stored event of this button and loads it into m_event, or starts a default one. An
// empty m_event.name means that nothing has been found yet, which is why the event is cleared
// first.
void CKeyfoldEvent::activateButton()
{
    ConfigureState& state = configureState();
    LONG count = 0;
    const HRESULT loaded = m_store->LoadEventInfo(state.ActiveHardwareName, &count);
    const std::string pageName = state.pageName(static_cast<DWORD>(m_button));
    m_event = _KFEVENT{};
    m_extraLinks.clear();
    m_nameUsable = usableEventKey(pageName);
    // The name is still copied into the event, cut to the field with room for the terminator.
    // onInitDialog then disables the controls and Apply refuses to store.
    if (!m_nameUsable) {
        kf::core::logWarning("the button name \"" + pageName + "\" cannot be a key of the settings");
        copyToField(m_event.name, pageName.substr(0, sizeof m_event.name - 1));
        return;
    }
    if (SUCCEEDED(loaded)) {
        // The profile whose display name is the page name; else the one kept under the page name as its
        // key (a display name such as "Scan to folder"): the default event would be stored under that very
        // key and replace the button's settings.
        std::optional<_KFEVENT> byKey;
        for (LONG i = 0; i < count; ++i) {
            _KFEVENT candidate{};
            if (FAILED(m_store->GetEvent(i, &candidate))) continue;
            if (!kf::core::equalsNoCase(fieldText(candidate.name), pageName)) {
                // The first key match is just remembered, because a later event may still match by
                // display name, and that one wins and ends the loop.
                if (!byKey && kf::core::equalsNoCase(fieldText(candidate.keyname), pageName)) byKey = candidate;
                continue;
            }
            m_event = candidate;
            break;
        }
        if (fieldText(m_event.name).empty() && byKey) m_event = *byKey;
        if (!fieldText(m_event.name).empty()) {
            // The stored record is tied to the scanner that is active now, whatever class id it
            // was saved with.
            m_event.hwguid = state.ActiveHardwareClsid;
            m_extraLinks = readLinkEx(fieldText(m_event.keyname));
        }
    }
    if (fieldText(m_event.name).empty()) startDefaultEvent(pageName, pageName);
}

// Fills m_functionEvents and m_functionExtraLinks, two lists that share one index, and picks the
// event of the active channel. m_heldFunction is the index of the event in m_event, or -1 while no
// entry is held.
void CKeyfoldEvent::activateFunctions()
{
    ConfigureState& state = configureState();
    LONG count = 0;
    m_functionEvents.clear();
    m_functionExtraLinks.clear();
    if (SUCCEEDED(m_store->LoadEventInfo(state.ActiveHardwareName, &count))) {
        for (LONG i = 0; i < count; ++i) {
            _KFEVENT event{};
            if (FAILED(m_store->GetEvent(i, &event))) continue;
            event.hwguid = state.ActiveHardwareClsid;
            m_functionEvents.push_back(event);
            m_functionExtraLinks.push_back(readLinkEx(fieldText(event.keyname)));
        }
    }
    // The scanner is asked for its functions when the store has none for it. Default events are
    // then stored for the names it gives.
    if (m_functionEvents.empty()) addDeviceFunctions();
    m_heldFunction = -1;
    if (m_functionEvents.empty()) {
        m_event = _KFEVENT{};
        m_extraLinks.clear();
        return;
    }
    const std::size_t n = m_functionEvents.size();
    if (state.ActiveChannel >= 0 && static_cast<std::size_t>(state.ActiveChannel) < n) {
        // The event is looked up by key and not by position, since the store's order need not be
        // the order of the channels. m_heldFunction can therefore differ from ActiveChannel.
        const std::string key = functionKey(state.ActiveChannel, n);
        for (std::size_t i = 0; i < n; ++i) {
            if (!kf::core::equalsNoCase(fieldText(m_functionEvents[i].keyname), key)) continue;
            m_event = m_functionEvents[i];
            m_extraLinks = m_functionExtraLinks[i];
            m_heldFunction = static_cast<LONG>(i);
            break;
        }
    } else {
        // A channel outside the list, such as the -1 a button page leaves behind, falls back to
        // the first function and is corrected in the shared state too.
        state.ActiveChannel = 0;
        m_event = m_functionEvents[0];
        m_extraLinks = m_functionExtraLinks[0];
        m_heldFunction = 0;
    }
}

// Asks the scanner for its button names and starts a default event for each usable one. m_event
// serves as the work area here; activateFunctions chooses the final event afterwards.
void CKeyfoldEvent::addDeviceFunctions()
{
    const ConfigureState& state = configureState();
    std::vector<std::string> names;
    try {
        const auto device = kf::shared::ScannerDevice::create(state.ActiveHardwareClsid);
        if (!device) return;
        const int count = device->GetButtonCount();
        if (count <= 0) return;
        std::string list = device->GetButtonNames();
        // For a scanner with a unit number, the text up to the last colon is dropped before the
        // split: "Unit 2:Copy,Mail" gives Copy and Mail. Without this the first name would carry
        // the prefix.
        if (device->GetUnitNumber() > 0)
            if (const std::size_t colon = list.rfind(':'); colon != std::string::npos) list.erase(0, colon + 1);
        names = kf::core::split(list, ',');
        // One function per name the device gives, however many it counts.
        if (names.size() < static_cast<std::size_t>(count))
            kf::core::logWarning("the scanner counts " + std::to_string(count) + " functions but names " + std::to_string(names.size()));
        else names.resize(static_cast<std::size_t>(count));
    } catch (const kf::core::HResultError& error) {
        kf::core::logWarning(std::string("the scanner's functions cannot be read: ") + error.what());
        return;
    }
    for (const std::string& name : names) {
        if (!usableEventKey(name)) {
            kf::core::logWarning("the function name \"" + name + "\" cannot be a key of the settings");
            continue;
        }
        // The display name gets the text of string 326 in front, while the key is the bare name
        // the scanner gave.
        startDefaultEvent(text(326) + name, name);
        m_functionEvents.push_back(m_event);
        m_functionExtraLinks.push_back(m_extraLinks);
    }
}

// Opens the store, loads the event and then lets the base class show the page. This order matters
// because onInitDialog fills the lists from m_event and, on a button page, depends on
// m_nameUsable. A store that cannot be created ends the activation with its error.
HRESULT CKeyfoldEvent::Activate(const Window& parent, const Rect* rect, BOOL modal)
{
    ConfigureState& state = configureState();
    state.MultiFunctionActive = multiFunction();
    state.PageApplied = false;
    m_store.reset();
    const HRESULT created = CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, m_store.putVoid());
    if (FAILED(created)) return created;
    // The store is told the scanner before any event is loaded from it or written to it.
    m_store->SetActiveHardware(state.ActiveHardwareClsid, state.ActiveHardwareName.c_str());
    if (multiFunction()) activateFunctions();
    else activateButton();
    return ConfigurePage<CKeyfoldEvent>::Activate(parent, rect, modal);
}

HRESULT CKeyfoldEvent::Deactivate()
{
    // Leaving without applying undoes the configuration changes made since the list was filled.
    if (isDirty() && isWindow()) DiscardConfigurationChanges();
    // After the page has left the screen the kept configuration list may be out of date, so the
    // next focus must not rely on it.
    m_configurationsFreshForFocus = false;
    return ConfigurePage<CKeyfoldEvent>::Deactivate();
}

HRESULT CKeyfoldEvent::Apply()
{
    if (!multiFunction() && !m_nameUsable) {
        // A name that cannot be a key: nothing is stored, the user is told, the frame stays open.
        storeFailed(E_INVALIDARG);
        return E_INVALIDARG;
    }
    return ConfigurePage<CKeyfoldEvent>::Apply();
}

HRESULT CKeyfoldEvent::Help(std::string_view helpDirectory)
{
    const HRESULT hr = ConfigurePage<CKeyfoldEvent>::Help(helpDirectory);
    // Puts the focus back into the page, on the configuration list, whatever the base class
    // answered.
    if (isWindow()) item(IDC_CONFIGURATIONS).setFocus();
    return hr;
}

HRESULT CKeyfoldEvent::GetPageInfo(PROPPAGEINFO* info)
{
    const HRESULT hr = ConfigurePage<CKeyfoldEvent>::GetPageInfo(info);
    // A button page takes its tab title from the button's name, cut to 259 bytes. The
    // multi-function page keeps the title the base class set.
    if (FAILED(hr) || multiFunction()) return hr;
    const std::string name = configureState().pageName(static_cast<DWORD>(m_button));
    info->pszTitle = name.substr(0, 259);
    return S_OK;
}

HRESULT CKeyfoldEvent::Show(unsigned command)
{
    if (!isWindow()) return E_UNEXPECTED;
    // A hidden page may miss changes to the configurations, so the mark that spares the next
    // refresh is dropped.
    if (command == SW_HIDE) m_configurationsFreshForFocus = false;
    ConfigureState& state = configureState();
    // The frame is set up once, by whichever page is shown first, since the mark lives in the
    // state the pages share.
    if (!state.FrameReady && (command == SW_SHOWNORMAL || command == SW_SHOW)) {
        if (Frame* f = frame()) {
            f->centreOnWorkArea();
            const std::string caption = f->caption().substr(0, 259);
            if (caption.starts_with("<:::")) {
                // The caption may arrive as a name between markers. For "<:::Office:::>" the end
                // marker is at 10, so 10 - 4 = 6 characters from position 4 give "Office", which
                // goes into string 324. Without an end marker, or if the format is refused, the
                // caption stays.
                const std::size_t end = caption.find(":::>", 4);
                if (end != std::string::npos) {
                    const auto named = kf::core::formatChecked(text(324), "s", {caption.substr(4, end - 4)});
                    if (named) f->setCaption(named->substr(0, 259));
                }
            }
            f->setContextHelp(true);
        }
        state.FrameReady = true;
    }
    return ConfigurePage<CKeyfoldEvent>::Show(command);
}

// Throws away the edits by reading the event again from the store. The key must match exactly
// here, upper and lower case included. If the events cannot be loaded, m_event stays as it is; if
// they load without a match, it is left empty.
void CKeyfoldEvent::reloadStoredEvent(const std::string& keyname)
{
    const ConfigureState& state = configureState();
    LONG count = 0;
    if (m_store && SUCCEEDED(m_store->LoadEventInfo(state.ActiveHardwareName, &count))) {
        m_event = _KFEVENT{};
        m_extraLinks.clear();
        for (LONG i = 0; i < count; ++i) {
            _KFEVENT candidate{};
            if (FAILED(m_store->GetEvent(i, &candidate)) || fieldText(candidate.keyname) != keyname) continue;
            m_event = candidate;
            m_event.hwguid = state.ActiveHardwareClsid;
            m_extraLinks = readLinkEx(keyname);
        }
    }
}

// Turns the page's controls into an event and stores it. It can return S_OK without writing: for a
// page that is not ready, has no functions, has no chosen destination, has no edits or, on a
// button page, lacks a configuration or links.
HRESULT CKeyfoldEvent::applyPage()
{
    ConfigureState& state = configureState();
    // The base set-up and the first list fills can lead here before onInitDialog is done; until
    // then the multi-function controls do not yet show a complete event.
    if (multiFunction() && !m_dialogReady) return S_OK;
    if (multiFunction() && m_functionEvents.empty()) {
        // No function to bind: the page is disabled and nothing is written.
        setDirty(false);
        return S_OK;
    }
    const std::vector<int> chosen = chosenRows();
    if (chosen.empty()) {
        setDirty(false);
        // With no destination chosen nothing is stored. An Apply from the frame puts the stored
        // event back on show, whereas the one onDestinationSelChange makes after the last
        // destination is switched off must leave the lists as the user set them.
        if (!m_selfApply) {
            if (multiFunction()) {
                // Showing the held function's name again is no edit.
                showHeldFunction();
                setDirty(false);
            } else {
                reloadStoredEvent(fieldText(m_event.keyname));
            }
            RefreshConfigurationList(true);
            FillFormatList(false);
            LoadDestinations(false);
        }
        return S_OK;
    }
    // Set before the dirty test, so a page without edits counts as applied as well. NotifyTray
    // reads the mark to choose the button it makes active.
    state.PageApplied = true;
    if (!isDirty()) return S_OK;
    if (!multiFunction() && (!selectedConfiguration() || m_links.empty())) {
        setDirty(false);
        return S_OK;
    }
    ListBox& list = listBox(IDC_DESTINATIONS);
    std::vector<std::string> signatures;
    for (int row : chosen) {
        // The row's value holds state bits beside the index; the mask leaves the index into
        // m_links, which is then checked against the list's size.
        const int entry = static_cast<int>(list.getItemData(row) & kRowIndexMask);
        if (entry < static_cast<int>(m_links.size())) signatures.push_back(fieldText(m_links[static_cast<std::size_t>(entry)].LkID));
    }
    const StoredDestinations stored = destinationsToStore(signatures, multiDestination());
    // The changes go into a copy. If storing fails, m_event still holds what was loaded and a
    // later Apply starts from it again.
    _KFEVENT event = m_event;
    copyToField(event.Link, stored.link);
    const std::string extraLinks = stored.extraLinks;
    if (const _KFCONFIG* selected = selectedConfiguration()) copyToField(event.config, fieldText(selected->keyname));
    if (multiFunction()) applyFunctionName(event);
    // Both source flags are written from the boxes each time, so an unchecked box clears a flag
    // that was stored earlier.
    event.flags = button(IDC_USE_FEEDER).getCheck() == BST_CHECKED ? event.flags | KFCNFGFLAG_USEADF : event.flags & ~KFCNFGFLAG_USEADF;
    event.flags = button(IDC_USE_FLATBED).getCheck() == BST_CHECKED ? event.flags | KFCNFGFLAG_USEFB : event.flags & ~KFCNFGFLAG_USEFB;
    // The format row sets the whole transfer value anew. Rows 0, 2 and 4 use the sub-format chosen
    // in the row's menu, row 4 adds the OCR bit, and no chosen row leaves the format undefined.
    switch (m_formatRow) {
    case 0: event.transfer = static_cast<DWORD>(m_imageFormat); break;
    case 1: event.transfer = KFTRANSFER_TIFF; break;
    case 2: event.transfer = static_cast<DWORD>(m_jpegFormat); break;
    case 3: event.transfer = KFTRANSFER_PDF; break;
    case 4: event.transfer = static_cast<DWORD>(m_textFormat) | KFTRANSFER_OCR; break;
    default: event.transfer = KFTRANSFER_UNDEF; break;
    }
    // The box asks for single files while the stored bit means many pages in one file, so the bit
    // is set when the row's box is off. The range test also guards the array index, as no row is
    // -1.
    if (m_formatRow >= 0 && m_formatRow <= 4 && !m_singleFiles[static_cast<std::size_t>(m_formatRow)]) event.transfer |= KFTRANSFER_MPAGE;
    event.flags |= KFCNFGFLAG_USEREDIT;
    HRESULT hr = m_store->StoreEventInfo(state.ActiveHardwareName, &event);
    if (SUCCEEDED(hr)) hr = writeLinkEx(fieldText(event.keyname), extraLinks);
    if (FAILED(hr)) {
        // The page keeps its edits and stays dirty; the frame stays open on it.
        storeFailed(hr);
        return hr;
    }
    m_event = event;
    m_extraLinks = extraLinks;
    // From here on the configuration changes are final; without this a later Deactivate could undo
    // them.
    forgetConfigurationChanges();
    if (multiFunction()) {
        // The entry of the function the profile belongs to, which a function chosen elsewhere and not
        // yet switched to does not change.
        const auto held = static_cast<std::size_t>(m_heldFunction);
        // A held function of -1 turns into a very large number in the unsigned cast, so this one
        // comparison rejects it too.
        if (held < m_functionEvents.size()) {
            m_functionEvents[held] = m_event;
            m_functionExtraLinks[held] = m_extraLinks;
        }
    }
    // The tray is given the index of the held function. The active channel stands in when none is
    // held, and a button page passes its own button.
    const LONG refreshed = multiFunction() ? (m_heldFunction >= 0 ? m_heldFunction : state.ActiveChannel) : m_button;
    for (const ComPtr<IUnknown>& object : objects()) {
        ComPtr<ITrayHandler> tray;
        // The search ends at the first object that is no tray handler or that accepts the refresh.
        // A handler whose refresh fails passes the request on to the next object.
        if (!object || FAILED(object->QueryInterface(ITrayHandler::iid, tray.putVoid())) || !tray) break;
        if (SUCCEEDED(tray->RefreshEventConfig(refreshed))) break;
    }
    if (multiFunction())
        if (Frame* f = frame()) f->broadcast(WM_NOTIFYCONFIGCHANGE, static_cast<WPARAM>(-2), 0);
    setDirty(false);
    return S_OK;
}

// Tells the tray program to reload this page's event and, from a button page, which event is
// active now. Objects that are no tray handler are passed over, and the first one that completes
// the calls ends the loop.
void CKeyfoldEvent::NotifyTray()
{
    ConfigureState& state = configureState();
    for (const ComPtr<IUnknown>& object : objects()) {
        ComPtr<ITrayHandler> tray;
        if (!object || FAILED(object->QueryInterface(ITrayHandler::iid, tray.putVoid())) || !tray) continue;
        if (multiFunction()) {
            tray->RefreshEventConfig(state.ActiveChannel);
            return;
        }
        if (FAILED(tray->RefreshEventConfig(m_button))) continue;
        HRESULT hr = S_OK;
        // A button page can be the one notifying while the multi-function page is the active one.
        // The tray then gets the active channel, and a negative channel sets nothing.
        if (state.MultiFunctionActive) {
            if (state.ActiveChannel >= 0) hr = tray->SetActiveEvent(state.ActiveChannel);
        } else {
            // The last initialised button is the starting choice. The active button replaces it
            // when a page was applied and the index lies within the defined pages; an index
            // outside them makes no call, yet the notification still counts as done.
            LONG event = state.LastInitialisedButton;
            const auto pairs = static_cast<LONG>(state.DefinedPages.size());
            if (state.PageApplied && state.ActiveButton < pairs) event = state.ActiveButton;
            if (event >= 0 && event < pairs) hr = tray->SetActiveEvent(event);
        }
        if (FAILED(hr)) continue;
        // The next page to initialise reads this mark, records itself as LastInitialisedButton and
        // clears it.
        state.TrayNotified = true;
        return;
    }
}

// ---- Initialisation ---------------------------------------------------------------------------------

bool CKeyfoldEvent::onInitDialog()
{
    ConfigurePage<CKeyfoldEvent>::onInitDialog();
    ConfigureState& state = configureState();
    // Activate may already have marked the page dirty because a default event could not be stored.
    // The fills below set the mark as well, so the earlier state is kept aside and restored at the
    // end.
    const bool dirtyBefore = isDirty();
    if (multiFunction()) setUpFunctionSelector();
    ListBox& destinations = listBox(IDC_DESTINATIONS);
    m_toolTip = std::make_unique<ToolTip>();
    HookTable& hooks = hookTable();
    if (hooks.hook == 0)
        hooks.hook = installMouseHook([](const MouseMessage& message) {
            // The hook serves all button pages, so the window in the message decides whose
            // tooltips are updated. Messages for windows outside the table are ignored.
            const auto found = hookTable().pages.find(message.window.hwnd());
            if (found != hookTable().pages.end()) found->second->relayMouse(message);
        });
    hooks.pages[destinations.hwnd()] = this;
    state.LucentaAvailable = kf::shared::IsLucentaEnabled();
    layOutLists();
    if (!m_nameUsable) {
        // A name that cannot be a key: the page shows what it can and stores nothing.
        for (int id : {IDC_DESTINATIONS, IDC_FORMATS, IDC_CONFIGURATIONS, IDC_REFRESH, IDC_PROPERTIES, IDC_SINGLE_FILES,
                       IDC_NEW_CONFIG, IDC_COPY_CONFIG, IDC_EDIT_CONFIG, IDC_DELETE_CONFIG})
            item(id).enable(false);
    }
    if (multiFunction() && m_functionEvents.empty()) {
        for (int id : {IDC_DESTINATIONS, IDC_FORMATS, IDC_CONFIGURATIONS, IDC_REFRESH, IDC_FUNCTION_NAME, IDC_FUNCTION_SPIN})
            item(id).enable(false);
    }
    // Without a device object the limits stay as they are (they name their scanner), the TWAIN walk has
    // not run, so its answer is unknown, and the side boxes stay unchecked.
    const auto device = kf::shared::ScannerDevice::create(state.ActiveHardwareClsid);
    if (device) readScannerLimits(*device);
    else state.TwainAvailable = TwainAnswer::Unknown;
    if (m_nameUsable) {
        RefreshConfigurationList(false);
        // The destination list's first focus, which comes as the page is shown, finds this fill.
        m_configurationsFreshForFocus = true;
        FillFormatList(true);
        LoadDestinations(true);
        OnListSelChange(kProgrammaticSelection, IDC_CONFIGURATIONS);
    }
    if (device) setUpScannerSide(*device);
    // The set-up's own selections do not count as edits; a default event the store refused, or a button
    // left without a destination, still needs Apply.
    setDirty(dirtyBefore || m_noDestination);
    if (state.TrayNotified) state.LastInitialisedButton = m_button;
    state.TrayNotified = false;
    // A button page has no current function. The -1 makes activateFunctions start with the first
    // function when the multi-function page is activated next.
    if (!state.MultiFunctionActive) state.ActiveChannel = -1;
    // Set last, because applyPage on the multi-function page does nothing until this mark is on.
    m_dialogReady = true;
    return true;
}

void CKeyfoldEvent::layOutLists()
{
    // Changes a control's size and keeps its upper left corner, which has to be turned from screen
    // into client coordinates before the move.
    const auto resize = [this](Control& control, int width, int height) {
        const Rect r = control.windowRect();
        const Point topLeft = window().screenToClient({r.left, r.top});
        control.move({topLeft.x, topLeft.y, topLeft.x + width, topLeft.y + height});
    };
    // The lists' borders take one pixel on each side.
    constexpr int kBorders = 2;
    ListBox& formats = listBox(IDC_FORMATS);
    const Rect formatClient = formats.clientRect();
    // The width is rounded down to a multiple of four and then shared by five columns: a client
    // width of 250 gives 248, and columns of 49.
    const int width = formatClient.right / 4 * 4;
    resize(formats, width + kBorders, formatClient.bottom + kBorders);
    formats.setColumnWidth(width / 5);
    // Seven configuration rows and six destination rows fill their lists exactly.
    ListBox& configurations = listBox(IDC_CONFIGURATIONS);
    // The division drops the part of a row that would not fit: with seven rows, a height of 150
    // becomes 147, so a row is 21 high. onMeasureItem divides the resulting height in the same
    // way.
    resize(configurations, width + kBorders, configurations.clientRect().bottom / kConfigurationRows * kConfigurationRows + kBorders);
    ListBox& destinations = listBox(IDC_DESTINATIONS);
    const Rect r = destinations.windowRect();
    resize(destinations, r.right - r.left, destinations.clientRect().bottom / kVisibleRows * kVisibleRows + kBorders);
}

void CKeyfoldEvent::onDestroy()
{
    HookTable& hooks = hookTable();
    // The entry is found by page and not by window, so it goes even if the list's handle can no
    // longer be asked for. Left in place, the hook would call a destroyed page.
    std::erase_if(hooks.pages, [this](const auto& entry) { return entry.second == this; });
    if (hooks.pages.empty() && hooks.hook != 0) {
        removeMouseHook(hooks.hook);
        hooks.hook = 0;
    }
    m_toolTip.reset();
}

LRESULT CKeyfoldEvent::onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFYCONFIGCHANGE && m_nameUsable) onOptionBroadcast(wParam, lParam);
    if (message == WM_SWITCHTOACTIVEFUNCTION && multiFunction()) {
        // The mark is cleared before the switch, and the channel is read from the shared state now
        // instead of from the message, so the latest choice is the one that takes effect.
        m_switchPosted = false;
        SwitchFunction(configureState().ActiveChannel);
    }
    return 0;
}

// Takes over option bits that the options page broadcasts for an event. Once the page has accepted
// them it answers with WM_NOTIFYCONFIGTAKEN, which tells the sender not to store them itself.
void CKeyfoldEvent::onOptionBroadcast(WPARAM bits, LPARAM name)
{
    // -1 and -2 are the button pages' own refresh notices; 0 without a name comes from a scan
    // configuration page.
    const auto value = static_cast<LONG>(bits);
    if (value == -1 || value == -2 || name == 0) return;
    // The parameter carries the address of the sender's string. It must be read during the
    // broadcast and not kept.
    const auto& eventName = *reinterpret_cast<const std::string*>(name);
    if (eventName != fieldText(m_event.name)) {
        // The multi-function page keeps the bits for the function of that name; the options page stores them.
        if (multiFunction()) takeFunctionOptionBits(static_cast<DWORD>(bits), eventName);
        return;
    }
    // The options page stores the bits itself unless a page answers: a page whose Apply would store
    // nothing (no destination, configuration or link list) leaves them to it.
    if (chosenRows().empty() || (!multiFunction() && (!selectedConfiguration() || m_links.empty()))) return;
    // The mask covers bits 0 to 8 and 12 to 18. Bits 9 to 11 and those above 18 keep the values
    // the event already has.
    constexpr DWORD kOptionBits = 0x7F1FF;
    m_event.flags = (m_event.flags & ~kOptionBits) | (static_cast<DWORD>(bits) & kOptionBits);
    // The dirty mark comes before the reload on purpose: LoadDestinations calls Apply at its end
    // when the page is dirty, and that is how the new bits get to the store.
    setDirty(true);
    if (Frame* f = frame()) f->broadcast(WM_NOTIFYCONFIGTAKEN, 0, 0);
    LoadDestinations(true);
    RefreshConfigurationList(false);
}

void CKeyfoldEvent::onCommand(int id, int code)
{
    switch (id) {
    case IDC_DESTINATIONS:
        if (code == LBN_SELCHANGE) OnListSelChange(code, id);
        else if (code == LBN_SETFOCUS && !multiFunction()) OnDestinationSetFocus();
        else if (code == LBN_KILLFOCUS) m_configurationsFreshForFocus = false;
        return;
    case IDC_FORMATS:
    case IDC_CONFIGURATIONS:
        if (code == LBN_SELCHANGE) OnListSelChange(code, id);
        else if (code == LBN_DBLCLK && id == IDC_CONFIGURATIONS) onConfigurationDoubleClick();
        return;
    case IDC_REFRESH:
        if (code == BN_CLICKED) onRefresh();
        return;
    case IDC_FUNCTION_NAME:
        if (code == EN_CHANGE && multiFunction()) onFunctionNameChange();
        return;
    case IDC_PROPERTIES:
        if (code == BN_CLICKED) onProperties();
        return;
    case IDC_NEW_CONFIG:
        if (code == BN_CLICKED) EditConfiguration(ConfigurationEditMode::New, false);
        return;
    case IDC_COPY_CONFIG:
        if (code == BN_CLICKED) EditConfiguration(ConfigurationEditMode::Copy, false);
        return;
    case IDC_EDIT_CONFIG:
        if (code == BN_CLICKED) {
            EditConfiguration(ConfigurationEditMode::Edit, false);
            // Editing may have changed the application in the configuration's link settings, so
            // the destination's icon is looked up again.
            UpdateApplicationIcon();
        }
        return;
    case IDC_DELETE_CONFIG:
        if (code == BN_CLICKED) OnDeleteConfiguration();
        return;
    case kOcrOptionsCommand:
        ShowFormatOptions();
        return;
    default:
        // Ids not listed above are offered to the format menu first, then to the other format
        // commands, and reach the base class if neither takes them.
        if (onFormatMenuCommand(id)) return;
        if (isFormatCommand(id)) {
            onFormatCommand(id);
            return;
        }
        ConfigurePage<CKeyfoldEvent>::onCommand(id, code);
    }
}

// ---- Destinations -----------------------------------------------------------------------------------


void CKeyfoldEvent::LoadDestinations(bool refresh)
{
    // A store object of its own reads the link cache, apart from m_store, which holds the events.
    // m_links and the list are replaced after the cache has been read with at least one record;
    // otherwise the old rows remain usable.
    ComPtr<IKeyfoldConfig> store;
    ComPtr<IStorage> cache;
    std::optional<kf::link::LinkCacheContents> contents;
    if (SUCCEEDED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid())) &&
        SUCCEEDED(store->LoadLinkInfo(refresh ? 1 : 0, cache.put())) && cache)
        contents = kf::link::LinkCacheReader(Image(32, 32)).read(*cache);
    if (contents && !contents->records.empty()) {
        m_links = std::move(contents->records);
        m_linkIcons = contents->icons;
        if (m_links.size() > kMaxListedLinks) {
            kf::core::logWarning("the link cache holds " + std::to_string(m_links.size()) + " links; the button page lists the first " +
                                 std::to_string(kMaxListedLinks) + ", not " + fieldText(m_links[kMaxListedLinks].Name) + " and the rest");
            // Links and icons are cut to the same length from the end. A leftover icon would push
            // the pictures added below out of step with their records.
            m_links.resize(kMaxListedLinks);
            while (m_linkIcons.count() > static_cast<int>(kMaxListedLinks)) m_linkIcons.remove(m_linkIcons.count() - 1);
        }
        // The still-image client is a destination only where one waits for this scanner's buttons.
        if (kf::shared::HasStillImageClient()) {
            // The page's own destinations are appended as ordinary records, each with a picture
            // added right after it, so the shared index of m_links and m_linkIcons holds for them
            // too.
            LinkCacheRecord still{};
            still.LinkType = kLinkTypeStillImageClient;
            copyToField(still.Name, text(322));
            copyToField(still.LkID, kStillImageClientLink);
            m_links.push_back(still);
            addPicture(m_linkIcons, kStillImagePicture);
        }
        LinkCacheRecord none{};
        none.LinkType = kLinkTypeNoDestination;
        copyToField(none.Name, text(323));
        copyToField(none.LkID, kNoDestinationLink);
        m_links.push_back(none);
        addPicture(m_linkIcons, kNoDestinationPicture);

        // Keeps the pictures as loaded. UpdateApplicationIcon overwrites entries of m_linkIcons
        // and needs these copies to go back to when no application icon is found.
        m_cachedLinkIcons.clear();
        for (int i = 0; i < m_linkIcons.count(); ++i) m_cachedLinkIcons.push_back(m_linkIcons.image(i));
        ListBox& list = listBox(IDC_DESTINATIONS);
        for (int tool = m_toolTip->getToolCount() - 1; tool >= 0; --tool) m_toolTip->delTool(list, static_cast<unsigned>(tool));
        list.resetContent();
        // The machine's settings are read once for the whole list.
        const ProfileLocking locking = profileLocking();
        const bool ocr = IsOcrAvailable();
        DestinationRows rows = buildDestinationRows(m_links, m_event, m_extraLinks, [&](std::size_t i) {
            // A link gets a row when the event's flags and the OCR answer allow its type and, with
            // profile locking on, when its name is among the supported links. The record stays in
            // m_links either way, so the indexes do not move.
            const LinkCacheRecord& record = m_links[i];
            return entryShownForFlags(record.LinkType, m_event.flags, ocr) &&
                   (!locking.enabled || linkSupportedBy(fieldText(record.Name), locking.supportedLinks));
        });
        if (rows.linkCleared) copyToField(m_event.Link, "");
        // Kept beyond this call: both the end of this method and onInitDialog use it to leave the
        // page dirty until a destination is chosen.
        m_noDestination = rows.noDestination;
        for (LPARAM value : rows.values) list.addItem(value);
        registerTools();
        UpdateFormatList();
    } else {
        kf::core::logWarning("the link cache cannot be read; the destination list stays as it was");
    }
    // Edits made before the reload are applied to the new rows. A missing destination is marked
    // afterwards, because applyPage clears the dirty mark when no row is chosen and would wipe it
    // out.
    if (isDirty()) Apply();
    if (m_noDestination) setDirty(true);
}

void CKeyfoldEvent::registerTools()
{
    ListBox& list = listBox(IDC_DESTINATIONS);
    const Rect client = list.clientRect();
    const int height = client.bottom / kVisibleRows;
    // Tools belong to places on screen, not to list items: the id is the visible row from 0, and
    // the rectangle is that row's strip. The link names set here are starting texts, which
    // relayMouse replaces for the row under the mouse.
    for (int row = 0; row < kVisibleRows && row < list.getCount(); ++row) {
        const LPARAM value = list.getItemData(row);
        if (value == kRowFiller) continue;
        const auto entry = static_cast<std::size_t>(value & kRowIndexMask);
        if (entry >= m_links.size()) continue;
        m_toolTip->addTool(list, static_cast<unsigned>(row), {0, row * height, client.right - 20, row * height + height},
                           fieldText(m_links[entry].Name));
    }
}

int CKeyfoldEvent::toolCount() const { return m_toolTip ? m_toolTip->getToolCount() : 0; }

std::string CKeyfoldEvent::toolText(unsigned row) const
{
    return m_toolTip ? m_toolTip->getText(const_cast<CKeyfoldEvent*>(this)->listBox(IDC_DESTINATIONS), row) : std::string();
}

// Refreshes the tip of the row under the mouse before passing the message to the tooltip, so that
// a tip about to open shows the right link even after the list was scrolled.
void CKeyfoldEvent::relayMouse(const MouseMessage& message)
{
    ListBox& list = listBox(IDC_DESTINATIONS);
    const int height = list.clientRect().bottom / kVisibleRows;
    if (height <= 0 || !m_toolTip) return;
    const int row = message.point.y / height;
    // The tool is known by its place on screen, while the text comes from the item shown there:
    // with top index 3, screen row 2 shows item 5.
    const int item = list.getTopIndex() + row;
    if (row >= 0 && item < list.getCount()) {
        const auto entry = static_cast<std::size_t>(list.getItemData(item) & kRowIndexMask);
        if (entry < m_links.size()) {
            const std::string tip = destinationTooltip(m_links[entry], text);
            int widest = 0;
            Image scratch(1, 1);
            paintInto(scratch, [&](Painter& painter) {
                // Measures the text line by line on a scratch picture. For "ab\ncd" the pieces are
                // 0 to 2 and 3 to 5; then the position is 6, past the length of 5, and the loop
                // ends.
                for (std::size_t at = 0; at <= tip.size();) {
                    const std::size_t end = std::min(tip.find('\n', at), tip.size());
                    widest = std::max(widest, painter.textExtent(std::string_view(tip).substr(at, end - at)).cx);
                    at = end + 1;
                }
            });
            // Width and text are set when they differ from the current ones, since this code runs
            // for every mouse message over the list.
            if (widest != 0 && widest != m_toolTip->getMaxTipWidth()) m_toolTip->setMaxTipWidth(widest);
            if (m_toolTip->getText(list, static_cast<unsigned>(row)) != tip) m_toolTip->updateTipText(list, static_cast<unsigned>(row), tip);
        }
    }
    m_toolTip->relayEvent(message);
}

bool CKeyfoldEvent::rowChosen(int row)
{
    const LPARAM value = listBox(IDC_DESTINATIONS).getItemData(row);
    // LB_ERR is -1 and has all bits set, so it would pass the test for the chosen bit; it and the
    // filler value are ruled out first.
    return value != kRowFiller && value != LB_ERR && (value & kRowChosen);
}

std::vector<int> CKeyfoldEvent::chosenRows()
{
    std::vector<int> rows;
    // Without a window there is no list to ask. The empty result then reads as no destination
    // chosen, which applyPage and onOptionBroadcast rely on.
    if (!isWindow()) return rows;
    ListBox& list = listBox(IDC_DESTINATIONS);
    for (int row = 0; row < list.getCount(); ++row)
        if (rowChosen(row)) rows.push_back(row);
    return rows;
}

int CKeyfoldEvent::CountChosenDestinations() { return static_cast<int>(chosenRows().size()); }

bool CKeyfoldEvent::IsDestinationChosen(int entry) const
{
    // The number is an index into m_links, not a list row. The answer comes from the event's link
    // fields, so choices made in the list since the last store are not seen here.
    if (entry < 0 || static_cast<std::size_t>(entry) >= m_links.size()) return false;
    return destinationChosen(fieldText(m_links[static_cast<std::size_t>(entry)].LkID), fieldText(m_event.Link), m_extraLinks,
                             multiDestination());
}

// Changes a row's value by deleting the row and inserting it again at the same place. Deleting can
// lose the selection, so it is read before and set again afterwards.
void CKeyfoldEvent::setRowValue(ListBox& list, int row, LPARAM value)
{
    const int selection = list.getCurSel();
    list.deleteString(row);
    list.insertItem(row, value);
    if (selection >= 0) list.setCurSel(selection);
}

// Handles a click, an arrow key or Space in the destination list. With one destination allowed the
// rows act like radio buttons; with several, a click or Space toggles a row and an arrow key just
// moves to it.
void CKeyfoldEvent::onDestinationSelChange()
{
    ListBox& list = listBox(IDC_DESTINATIONS);
    int row = list.getCurSel();
    // Space brings no selection change from the list, so the row to toggle is the one the page
    // remembers.
    if (m_toggleCaretRow) {
        m_toggleCaretRow = false;
        row = m_currentDestination;
    }
    if (row < 0 || row >= list.getCount()) return;
    const LPARAM value = list.getItemData(row);
    // Filler rows pad the list and cannot be chosen; the selection jumps back to the last real row
    // if there is one.
    if (value == kRowFiller) {
        if (m_currentDestination >= 0) {
            list.setCurSel(m_currentDestination);
            m_caretMarker = m_navigating;
            m_navigating = false;
            m_caretMarker = false;
        }
        return;
    }
    // Counted before the rows change, because the caret marker at the end depends on the state the
    // user started from.
    const bool chosenBefore = CountChosenDestinations() > 0;
    if (!multiDestination()) {
        // Choosing the chosen row again is no edit, so the page does not become dirty.
        if (value & kRowChosen) return;
        for (int r = 0; r < list.getCount(); ++r)
            if (rowChosen(r)) setRowValue(list, r, list.getItemData(r) & ~kRowChosen);
        setRowValue(list, row, value | kRowChosen);
        UpdateFormatList();
        setDirty(true);
    } else {
        if (!(value & kRowSelectable)) return;
        // The exclusive-or flips the chosen bit: a chosen row is switched off and any other on.
        // Moving with the arrow keys leaves the bit alone.
        if (!m_navigating) setRowValue(list, row, value ^ kRowChosen);
        UpdateFormatList();
        Frame* f = frame();
        if (CountChosenDestinations() == 0) {
            // The last destination was switched off. The mark makes applyPage return without
            // reloading the stored event, which would otherwise choose the old destination again.
            // OK and the configurations stay disabled until a row is chosen.
            m_selfApply = true;
            if (f) f->apply();
            m_selfApply = false;
            if (f) f->enableOk(false);
            item(IDC_CONFIGURATIONS).enable(false);
            list.setFocus();
        } else {
            setDirty(true);
            if (f) f->enableOk(true);
            item(IDC_CONFIGURATIONS).enable(true);
        }
    }
    m_currentDestination = row;
    list.setCurSel(row);
    m_caretMarker = m_navigating;
    m_navigating = false;
    // The marker remains after an arrow key on a page that allows several destinations while none
    // was chosen; in all other cases it is switched off before the list is redrawn.
    if (chosenBefore || !multiDestination()) m_caretMarker = false;
    list.redraw();
}

bool CKeyfoldEvent::translateAccelerator(const KeyMessage& key)
{
    if (key.message != WM_KEYDOWN || !isWindow()) return false;
    // The help request that follows F1 opens the help document instead of the control's topic.
    if (key.key == VK_F1) m_helpKeyPressed = true;
    ListBox& list = listBox(IDC_DESTINATIONS);
    if (!list.hasFocus()) return false;
    // The virtual key codes from VK_LEFT on are left, up, right and down, so this range covers the
    // four arrow keys.
    const bool arrow = key.key >= VK_LEFT && key.key <= VK_LEFT + 3;
    if (arrow && multiDestination()) m_navigating = true;
    // In the first row there is nowhere further to go. The key is consumed here, so the list does
    // not handle it as well.
    if ((key.key == VK_UP || key.key == VK_LEFT) && m_currentDestination == 0) {
        list.setCurSel(0);
        m_caretMarker = m_navigating;
        m_navigating = false;
        m_caretMarker = false;
        return true;
    }
    if (key.key == VK_SPACE) {
        m_navigating = false;
        m_toggleCaretRow = true;
        // The list keeps its selection on Space and reports no change: the page makes the change that
        // toggles the caret row itself.
        if (m_currentDestination >= 0) {
            onDestinationSelChange();
            return true;
        }
    }
    return false;
}

// Brings the rows' selectable bits in line with the formats the chosen destinations share in
// m_masks. Row values are rewritten in place, so row numbers held by the caller stay valid.
void CKeyfoldEvent::MarkCompatibleDestinations()
{
    ListBox& list = listBox(IDC_DESTINATIONS);
    const int chosen = CountChosenDestinations();
    const ProfileLocking locking = profileLocking();
    for (int row = 0; row < list.getCount(); ++row) {
        const LPARAM value = list.getItemData(row);
        const auto entry = static_cast<std::size_t>(value & kRowIndexMask);
        if (value == kRowFiller || entry >= m_links.size()) continue;
        // The list of native extensions limits the formats when profile locking is enabled;
        // otherwise an empty optional is passed.
        const FormatMasks masks = destinationFormatMasks(
            m_links[entry], locking.enabled ? std::optional<std::string_view>(locking.nativeExtensions) : std::nullopt);
        const bool compatible = masks.shares(m_masks);
        const bool selectable = value & kRowSelectable;
        // With nothing chosen there is nothing to be compatible with, so the rows open up again,
        // apart from the still-image client, which stays closed here.
        if (chosen == 0) {
            LPARAM next = (value | kRowSelectable) & ~kRowChosen;
            if (m_links[entry].LinkType == kLinkTypeStillImageClient) next &= ~(kRowSelectable | kRowChosen);
            setRowValue(list, row, next);
        } else if (selectable != compatible) {
            // A row that no longer shares a format loses its chosen bit together with the
            // selectable one. Rows whose state already fits are not touched, which spares the
            // delete and insert of setRowValue.
            LPARAM next = compatible ? value | kRowSelectable : value & ~(kRowSelectable | kRowChosen);
            setRowValue(list, row, next);
        }
    }
}

void CKeyfoldEvent::onRefresh()
{
    // The argument asks for the link cache to be rebuilt. Each tray handler is then told to
    // refresh, until one of them fails.
    LoadDestinations(true);
    for (const ComPtr<IUnknown>& object : objects()) {
        ComPtr<ITrayHandler> tray;
        if (!object || FAILED(object->QueryInterface(ITrayHandler::iid, tray.putVoid())) || !tray) continue;
        if (FAILED(tray->RefreshEventConfig(0xFFFF))) return;
    }
}

void CKeyfoldEvent::onProperties()
{
    ListBox& list = listBox(IDC_DESTINATIONS);
    std::vector<std::string> signatures;
    for (int row : chosenRows()) {
        const auto entry = static_cast<std::size_t>(list.getItemData(row) & kRowIndexMask);
        if (entry < m_links.size()) signatures.push_back(fieldText(m_links[entry].LkID));
    }
    // Nothing comes back when the chosen destinations have no properties to show together, and the
    // click then has no effect.
    const auto request = propertiesRequest(signatures);
    if (!request) return;
    const auto broker = GUID::parse(request->broker);
    if (!broker) {
        kf::core::logWarning("the destination's broker \"" + request->broker + "\" is no class id");
        return;
    }
    // The log viewer of a link's page looks for this event while the frame is up.
    const HANDLE viewer = ::CreateEvent(nullptr, FALSE, TRUE, "ShowLogViewer");
    HRESULT hr = S_OK;
    const OLE_HANDLE owner = static_cast<OLE_HANDLE>(reinterpret_cast<std::uintptr_t>(window().hwnd()));
    // Disabled before the long call and enabled after it, so that the page can be painted
    // meanwhile but takes no input that would change the chosen rows.
    window().enable(false);
    // The broker shows the frame in its own process and answers when it closes, however long that
    // takes; the page keeps painting meanwhile.
    runWhileWorking([&] {
        // COM is initialised for the thread that runs this work. CoUninitialize must balance each
        // successful call, including one that answers S_FALSE because COM was already initialised
        // there.
        const bool initialised = SUCCEEDED(CoInitialize(nullptr));
        {
            // The inner block releases the broker before CoUninitialize runs; a pointer released
            // after that would call into a closed COM apartment.
            ComPtr<ILinkBroker> linkBroker;
            hr = CoCreateInstance(*broker, nullptr, CLSCTX_ALL, IID_ILinkBroker, linkBroker.putVoid());
            if (SUCCEEDED(hr)) hr = linkBroker->ShowLinkProperties(owner, request->signatures);
        }
        if (initialised) CoUninitialize();
    });
    window().enable(true);
    if (viewer) ::CloseHandle(viewer);
    if (FAILED(hr)) kf::core::logWarning("the destination's properties cannot be shown: " + kf::core::messageForHResult(hr));
    else if (request->sendToApplication) UpdateApplicationIcon();
}

void CKeyfoldEvent::onDrawItem(DrawItem& item)
{
    if (item.controlId == IDC_FUNCTION_DISPLAY) {
        if (multiFunction()) drawFunctionDisplay(item);
        return;
    }
    // An owner-drawn list without items is drawn with a negative item id, for example to show
    // focus; there is no row to paint then.
    if (item.itemId < 0) return;
    ConfigureState& state = configureState();
    // Drawing a list row takes the applied mark back, so NotifyTray uses the active button only if
    // no row was drawn since the Apply. The function display returns earlier and leaves the mark
    // alone.
    const bool applied = std::exchange(state.PageApplied, false);
    switch (item.controlId) {
    case IDC_DESTINATIONS: drawDestination(item); break;
    case IDC_FORMATS: drawFormat(item); break;
    case IDC_CONFIGURATIONS:
        // While the editor opened by a double-click runs, drawing leaves the applied mark alone.
        if (m_openedByDoubleClick) state.PageApplied = applied;
        drawConfiguration(item);
        break;
    default: break;
    }
}

void CKeyfoldEvent::onMeasureItem(MeasureItem& item)
{
    switch (item.controlId) {
    case IDC_DESTINATIONS: item.itemHeight = listBox(IDC_DESTINATIONS).clientRect().bottom / kVisibleRows; break;
    case IDC_FORMATS:
        // One row of five columns as tall as the list; the list starts a new column for an item that
        // reaches its last pixel row, so the item stays one pixel short of it.
        item.itemHeight = listBox(IDC_FORMATS).clientRect().bottom - 1;
        break;
    case IDC_CONFIGURATIONS: {
        const int row = listBox(IDC_CONFIGURATIONS).clientRect().bottom / kConfigurationRows;
        // An expanded configuration takes the space of three rows: with a client height of 147, a
        // row is 21 and an expanded one 63.
        item.itemHeight = (item.itemData & kConfigurationExpanded) ? 3 * row : row;
        break;
    }
    default: break;
    }
}

void CKeyfoldEvent::drawDestination(DrawItem& item)
{
    Painter& p = *item.painter;
    Rect r = item.rect;
    p.fillRect(r, kWhite);
    Rect inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    const LPARAM value = item.itemData;
    if (value == kRowFiller) {
        p.fillRect(inner, kUnchosenFill);
        return;
    }
    // Inverting comes before the inner fill, which covers all but the outermost pixel. What stays
    // visible is a one-pixel frame around the caret row.
    if (m_caretMarker && item.itemId == m_currentDestination) p.invertRect(r);
    const bool chosen = value & kRowChosen;
    const bool selectable = value & kRowSelectable;
    p.fillRect(inner, chosen ? kChosenFill : kUnchosenFill);
    const auto entry = static_cast<std::size_t>(value & kRowIndexMask);
    if (entry >= m_links.size()) return;
    // The text starts 40 pixels in to leave room for the icon, which is drawn 37 pixels to its
    // left.
    const Rect textRect{inner.left + 40, inner.top + 6, inner.right - 2, inner.bottom - 3};
    p.setTextColour(!selectable ? kIncompatibleText : chosen ? kBlack : kUnchosenText);
    p.drawText(textRect, fieldText(m_links[entry].Name), DT_WORDBREAK);
    const Image icon = m_linkIcons.image(static_cast<int>(entry));
    if (!icon.isNull()) {
        const int height = r.bottom - r.top;
        // Centres the 32-pixel icon: a row 40 high puts it 20 - 16 = 4 pixels down, and a row
        // lower than 32 starts it at the top edge. Half opacity marks a destination that cannot be
        // chosen.
        p.drawImage(icon, {textRect.left - 37, r.top + std::max(0, height / 2 - 16)}, selectable ? 1.0 : 0.5);
    }
}

// ---- Formats and configurations ------------------------------------------------------------------------

void CKeyfoldEvent::UpdateApplicationIcon()
{
    // Gives the chosen send-to-application destinations the icon of the program they would open.
    // Other destinations are skipped by comparing the component in their signature, and without a
    // match nothing is redrawn.
    ListBox& list = listBox(IDC_DESTINATIONS);
    std::vector<std::size_t> entries;
    for (int row : chosenRows()) {
        const auto entry = static_cast<std::size_t>(list.getItemData(row) & kRowIndexMask);
        if (entry >= m_links.size()) continue;
        const auto parts = splitSignature(fieldText(m_links[entry].LkID));
        if (parts && kf::core::equalsNoCase(parts->component, kSendToApplicationClsid)) entries.push_back(entry);
    }
    if (entries.empty()) return;
    // The application of the selected configuration's own link settings, else of the link's.
    std::string linkConfig;
    if (const _KFCONFIG* selected = selectedConfiguration()) linkConfig = fieldText(selected->LinkConfig);
    BSTR customProfile;
    // The custom profile is asked for when the configuration has link settings of its own. If
    // there is no store or the call fails, it is cleared and the path is looked up without it.
    if (!linkConfig.empty() && (!m_store || FAILED(m_store->GetLinkCustomProfile(&customProfile)))) customProfile.clear();
    Image icon;
    if (const auto path = kf::shared::SendToApplicationPath(linkConfig, customProfile)) icon = Image::fileIcon(*path);
    for (std::size_t entry : entries) {
        // The icon falls back in steps: the program's icon at 32 by 32, then the picture loaded
        // from the link cache, and if that is missing too the present one stays. Going back to the
        // cached picture removes the icon of a program chosen earlier.
        const Image shown = !icon.isNull() ? icon.scaled(32, 32) : entry < m_cachedLinkIcons.size() ? m_cachedLinkIcons[entry] : Image();
        if (!shown.isNull()) m_linkIcons.replace(static_cast<int>(entry), shown);
    }
    list.redraw();
}

} // namespace kf::config
