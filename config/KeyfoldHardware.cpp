// The hardware page: the scanner tree, the capability tree and the scanner's own configuration page.
#include "config/KeyfoldHardware.h"

#include "config/ConfigureState.h"
#include "interfaces/ITrayHandler.h"
#include "interfaces/TrayMessages.h"
#include "platform/core/Format.h"
#include "platform/core/HResult.h"
#include "platform/core/Locale.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/ui/Image.h"
#include "platform/ui/PropertyFrame.h"
#include "shared/OptionFlags.h"
#include "shared/ScannerDevice.h"

#include <algorithm>
#include <cstdlib>

namespace kf::config {

using namespace kf::ui;

namespace {

// Asked of the device in FillCapabilityTree, where a result of 0 means that the answer stands in
// the record's Value.
constexpr unsigned kMinimumLengthQuery = 0x02301039;
// A COLORREF keeps blue in its high byte and red in its low one, so this is blue 0xFA over green
// and red 0xF5: a near-white with a slight blue tint.
constexpr COLORREF kTreeBackground = 0xFAF5F5;
constexpr int kImageSize = 18;
constexpr unsigned kPictureStrip = 202;

// A missing id gives an empty text instead of an error, so a gap in the table costs a caption or a
// line but does not stop the page.
std::string text(unsigned id) { return kf::core::StringTable::forModule("Configure").text(id).value_or(std::string()); }

// A scanner of several units answers for the unit it has selected: the entry's, whose number follows the
// first "#" of its name. A device that cannot select it answers for the unit it has.
void selectEntryUnit(const kf::shared::ScannerDevice& device, const HardwareListEntry& entry)
{
    // For a name such as "Scanner#2" atoi reads from behind the "#" and gives 2; it stops at the
    // first character that is no digit and gives 0 when there is none. A name without "#" returns
    // before the device is asked anything. A refused selection or a thrown error is logged and not
    // passed on, so callers go on with the unit the device has.
    const std::string name = kf::core::fieldText(entry.name);
    const auto hash = name.find('#');
    if (hash == std::string::npos) return;
    try {
        if (device.GetCapabilities().find(kf::device::Capability::MultiScanner) == std::string::npos) return;
        _KFSCANINFO select{};
        select.Value = std::atoi(name.c_str() + hash + 1);
        if (device.QueryValue(kf::device::SelectUnit, select) != kf::device::Status::Ok)
            kf::core::logWarning("hardware page: the device object cannot select " + name);
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("hardware page: the device object cannot select " + name + ": " + e.what());
    }
}

// Asks the device object of every local scanner of several units on the page to list and read its devices
// again: what a device offers (its buttons among it) may have changed since the object last read it. Each
// class is asked once; a device object that cannot be asked is logged and left as it is.
void readLocalDevicesAgain(const std::vector<HardwareListEntry>& entries)
{
    // The class is noted before its device object is created, so a class whose object cannot be
    // created or asked is not tried again for its other entries.
    std::vector<CLSID> asked;
    for (const auto& entry : entries) {
        if (!entry.isLocal() || std::find(asked.begin(), asked.end(), entry.clsid) != asked.end()) continue;
        asked.push_back(entry.clsid);
        const auto device = kf::shared::ScannerDevice::create(entry.clsid);
        if (!device) continue;
        try {
            if (device->GetCapabilities().find(kf::device::Capability::MultiScanner) == std::string::npos) continue;
            _KFSCANINFO query{};
            query.Value = kf::device::kMultiUnitMarker;
            if (device->QueryValue(kf::device::MultiUnitQuery, query) != kf::device::Status::Ok)
                kf::core::logWarning("hardware page: the devices of " + entry.shownName() + " are not read again");
        } catch (const kf::core::HResultError& e) {
            kf::core::logWarning("hardware page: the devices of " + entry.shownName() + " are not read again: " + e.what());
        }
    }
}

// A capability line: a string of the table with numbers or texts put in; empty when the string does not
// take them.
std::string capabilityText(unsigned id, const std::vector<kf::core::FormatArg>& args)
{
    return kf::core::formatChecked(text(id), "ds", args).value_or(std::string());
}

// Two columns of 140 units, at x 7 and x 153: the right one ends at 293, which leaves the same
// margin of 7 in the width of 300. Properties starts disabled because no scanner has named a
// configuration page yet; FillCapabilityTree enables it.
DialogTemplate makeTemplate()
{
    DialogTemplate t;
    t.id = 121;
    t.cx = 300;
    t.cy = 200;
    t.style = kChild;
    auto& c = t.controls;
    c.push_back({-1, ControlKind::Static, "Workgroup hardware status:", {7, 7, 140, 8}});
    c.push_back({IDC_HARDWARE_TREE, ControlKind::TreeView, "", {7, 18, 140, 152},
                 kTabStop | kBorder | kHasButtons | kShowSelectionAlways});
    c.push_back({-1, ControlKind::Static, "Selected hardware capabilities:", {153, 7, 140, 8}});
    c.push_back({IDC_CAPABILITY_TREE, ControlKind::TreeView, "", {153, 18, 140, 118}, kTabStop | kBorder | kHasButtons});
    c.push_back({IDC_HARDWARE_PICTURE, ControlKind::Icon, "", {153, 142, 20, 20}});
    c.push_back({IDC_HARDWARE_SHORT_NAME, ControlKind::Static, "Hardware", {178, 148, 115, 8}});
    c.push_back({IDC_HARDWARE_REFRESH, ControlKind::PushButton, "Refresh", {7, 178, 60, 14}, kTabStop});
    c.push_back({IDC_HARDWARE_PROPERTIES, ControlKind::PushButton, "Properties ...", {233, 178, 60, 14}, kTabStop | kDisabled});
    return t;
}

} // namespace

CKeyfoldHardware::CKeyfoldHardware() : ConfigurePage<CKeyfoldHardware>(makeTemplate(), PageResources{117, 0, 119, 0}, "") {}

CKeyfoldHardware::~CKeyfoldHardware() = default;

// The first normal show also prepares the surrounding frame: position, context help and caption.
// FrameReady lies in the shared configure state, so once it is set, later shows go straight to the
// base class. The flag is set even when there is no frame to prepare.
HRESULT CKeyfoldHardware::Show(unsigned command)
{
    if (!isWindow()) return E_UNEXPECTED;
    ConfigureState& state = configureState();
    if (!state.FrameReady && (command == SW_SHOWNORMAL || command == SW_SHOW)) {
        Frame* f = frame();
        if (f) {
            f->centreOnWorkArea();
            f->setContextHelp(true);
        }
        state.FrameReady = true;
        if (f) f->setCaption(text(436));
    }
    return ConfigurePage<CKeyfoldHardware>::Show(command);
}

// The qualified call goes straight to the PropertyPageBase level and does not pass through an
// override in ConfigurePage.
HRESULT CKeyfoldHardware::Help(std::string_view helpDirectory)
{
    return kf::ui::PropertyPageBase<CKeyfoldHardware, true>::Help(helpDirectory);
}

std::string CKeyfoldHardware::pageString(unsigned id) const { return text(id); }

// The page has nothing of its own to store, so applying just clears the dirty mark and succeeds.
HRESULT CKeyfoldHardware::applyPage()
{
    setDirty(false);
    return S_OK;
}

// The order matters: the entries must be loaded before the tree is filled from them, and the
// images are attached before items refer to them by index. A missing picture strip is logged and
// the page still opens.
bool CKeyfoldHardware::onInitDialog()
{
    ConfigurePage<CKeyfoldHardware>::onInitDialog();
    LoadHardwareList();
    m_images = ImageList(kImageSize, kImageSize, ILC_COLOR32 | ILC_MASK, 18, 1);
    const Image strip = Image::resource("Configure", kPictureStrip);
    if (strip.isNull() || m_images.addMasked(strip, 0xFFFFFF) < 0)
        kf::core::logWarning("hardware page: the picture " + std::to_string(kPictureStrip) + " is missing; the trees show no images");
    for (int id : {IDC_HARDWARE_TREE, IDC_CAPABILITY_TREE}) {
        treeView(id).setImageList(m_images);
        treeView(id).setBkColor(kTreeBackground);
    }
    FillHardwareTree();
    return true;
}

// Without a tray handler the former entries stay. Otherwise the whole vector is replaced, and the
// indexes held by the tree's items still belong to the old one, so a filled tree must be filled
// again right after, as the callers here do.
void CKeyfoldHardware::LoadHardwareList()
{
    const ComPtr<ITrayHandler> tray = findObject<ITrayHandler>();
    if (!tray) return;
    m_entries = loadHardwareList(*tray, hwnd(), m_selected);
}

// An item's data is the index of its entry in m_entries, which is how onNotify finds the scanner.
// The host item carries -1 and stands for no scanner. The tree is not emptied here;
// RefreshHardwareTree does that first.
void CKeyfoldHardware::FillHardwareTree()
{
    TreeView& tree = treeView(IDC_HARDWARE_TREE);
    TreeItem host = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const HardwareListEntry& entry = m_entries[i];
        const LONG index = static_cast<LONG>(i);
        if (i == 0) {
            const std::string hostName = kf::core::fieldText(entry.host);
            // A host name "PC7" is put into the text as "(PC7)"; an empty name inserts nothing, so
            // no empty brackets appear.
            const std::string insert = hostName.empty() ? std::string() : "(" + hostName + ")";
            host = tree.insertItem(TreeView::kRoot, kf::core::formatMessage(text(139), {insert}), kImageHost, kImageHost, -1);
        }
        const int image = entry.isLocal() ? kImageLocal : kImageWorkgroup;
        const TreeItem node = tree.insertItem(host, entry.shownName(), image, image, index);
        // A tree node can be expanded only once it has a child, so this follows the insertion.
        tree.expand(host, true);
        // With no selection yet, the first entry becomes the selected one. An existing index is
        // kept, so a refresh returns to the same position in the list.
        if (m_selected == -1) m_selected = index;
        if (m_selected == index) {
            tree.ensureVisible(node);
            tree.selectItem(node);
        }
        // The user holding the scanner is shown as a child item. It carries the scanner's own
        // index, so choosing it shows that scanner's capabilities.
        if (entry.isLocked()) {
            tree.insertItem(node, kf::core::fieldText(entry.user), kImageLock, kImageLock, index);
            tree.expand(node, true);
            tree.ensureVisible(node);
        }
    }
}

// Turns a selection in the hardware tree into the current scanner. A change to no item is ignored,
// and so is the host with its -1: m_selected and the capability tree then stay as they were.
LRESULT CKeyfoldHardware::onNotify(int id, int code, NotifyInfo& info)
{
    if (id != IDC_HARDWARE_TREE || code != TVN_SELCHANGED || info.treeItem == 0) return 0;
    if (info.itemData < 0 || static_cast<std::size_t>(info.itemData) >= m_entries.size()) return 0;
    m_selected = static_cast<LONG>(info.itemData);
    FillCapabilityTree();
    return 0;
}

// Clears the whole right side first, then builds it up from a newly created device object.
// Properties is decided near the end, so an error on the way keeps the lines added so far and
// leaves the button disabled.
void CKeyfoldHardware::FillCapabilityTree()
{
    TreeView& tree = treeView(IDC_CAPABILITY_TREE);
    tree.deleteAllItems();
    // Nothing of the previous scanner survives a filling that ends early: Properties must never open
    // one scanner's page on another scanner's object.
    m_pageClass = GUID{};
    staticControl(IDC_HARDWARE_PICTURE).setIcon(Image());
    item(IDC_HARDWARE_SHORT_NAME).setText("");
    item(IDC_HARDWARE_PROPERTIES).enable(false);
    if (m_selected < 0 || static_cast<std::size_t>(m_selected) >= m_entries.size()) return;
    const HardwareListEntry& entry = m_entries[static_cast<std::size_t>(m_selected)];

    const TreeItem root = tree.insertItem(TreeView::kRoot, entry.shownName(), entry.isLocal() ? kImageLocal : kImageWorkgroup,
                                          entry.isLocal() ? kImageLocal : kImageWorkgroup, -1);
    auto add = [&](const std::string& line) { tree.insertItem(root, line, kImageCapability, kImageCapability, -1); };
    const auto device = kf::shared::ScannerDevice::create(entry.clsid);
    if (!device) return;
    selectEntryUnit(*device, entry);
    try {
        _KFSCANINFO info = device->GetScanInfo();
        const std::string name = device->GetDeviceName();
        LONG minimumLength = 0;
        // The query reuses the scan record as its buffer and the answer comes back in info.Value.
        // The cast drops the fraction: 2.55 becomes 25. Without an answer the minimum stays 0 and
        // has no effect in the length calculation below.
        if (device->QueryValue(kMinimumLengthQuery, info) == 0) minimumLength = static_cast<LONG>(info.Value * 10.0);

        if (const unsigned type = scannerTypeStringId(info); type != 0) add(text(type));

        // The record's depth is tripled for display: 8 is shown as 24.
        add(capabilityText(209, {std::int64_t{info.OpticalXResolution}, std::int64_t{info.OpticalYResolution},
                                 std::int64_t{info.MaxBitDepthPerPixel} * 3}));

        const char separator = kf::core::currentLocale().decimalSeparator;
        auto size = [&](LONG thousandths) { return inchText(static_cast<double>(thousandths), separator); };
        auto length = [&](LONG height) {
            // A negative height is raised to 0 before the cast, since as an unsigned number it
            // would become a huge length. The minimum then acts as a floor: a limit of 14000 with
            // a minimum of 17000 gives 17000.
            const LONG limit = static_cast<LONG>(kf::shared::GetMaxPageLength(name, static_cast<unsigned>(std::max<LONG>(height, 0))));
            return std::max(minimumLength, limit);
        };
        // A scanner with both flatbed and feeder gets a line for each, and there the page length
        // limit applies to the feeder alone. Otherwise one line takes the larger of the two widths
        // and heights, so a side recorded as 0 drops out: 8500 and 0 give 8500.
        if (info.Flatbed != 0 && info.ADF != 0) {
            add(capabilityText(210, {size(info.BedWidth), size(info.BedHeight)}));
            add(capabilityText(211, {size(info.ADFBedWidth), size(length(info.ADFBedHeight))}));
        } else {
            add(capabilityText(212, {size(std::max(info.BedWidth, info.ADFBedWidth)),
                                     size(length(std::max(info.BedHeight, info.ADFBedHeight)))}));
        }

        if (const std::int16_t buttons = device->GetButtonCount(); buttons != 0) add(capabilityText(213, {std::int64_t{buttons}}));

        // A device without a picture still gets its Properties decided.
        Image picture;
        // This inner try keeps a picture error from reaching the outer handler, which would skip
        // the configuration page below.
        try {
            PictureBits bits;
            if (SUCCEEDED(device->GetPicture(entry.isLocal() ? 0 : 1)->GetBits(&bits))) picture = Image::fromPictureBits(bits);
        } catch (const kf::core::HResultError&) {
        }
        if (!picture.isNull()) {
            staticControl(IDC_HARDWARE_PICTURE).setIcon(picture);
            item(IDC_HARDWARE_SHORT_NAME).setText(kf::core::fieldText(entry.shortName));
        }

        // The class is kept only when the device names one; m_pageClass otherwise stays null,
        // which ShowDeviceProperties also checks.
        CLSID page{};
        const bool named = SUCCEEDED(device->get()->GetConfigurationPage(&page));
        if (named) m_pageClass = page;
        item(IDC_HARDWARE_PROPERTIES).enable(named);
        tree.expand(root, true);
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("hardware page: the capabilities of " + entry.shownName() + " end early: " + e.what());
    }
}

// The old items must go first, because FillHardwareTree only adds. The selection is restored from
// m_selected, and the focus moves to the tree.
void CKeyfoldHardware::RefreshHardwareTree()
{
    TreeView& tree = treeView(IDC_HARDWARE_TREE);
    tree.deleteAllItems();
    FillHardwareTree();
    tree.setFocus();
}

void CKeyfoldHardware::onCommand(int id, int code)
{
    if (code != BN_CLICKED) return;
    if (id == IDC_HARDWARE_REFRESH) {
        // A page reached through a bus proxy hears of no change, so Refresh reads the list again, after
        // the scanners' device objects have read their devices again.
        readLocalDevicesAgain(m_entries);
        LoadHardwareList();
        RefreshHardwareTree();
    } else if (id == IDC_HARDWARE_PROPERTIES) {
        ShowDeviceProperties();
    }
}

// The list is read again as for Refresh, but without asking the device objects to read their
// devices again.
LRESULT CKeyfoldHardware::onUserMessage(unsigned message, WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    if (message != WM_UPDATEHARDWARE) return 0;
    LoadHardwareList();
    RefreshHardwareTree();
    return 0;
}

// A properties frame still running is cancelled before the page's own frame closes. The pointer is
// set only while ShowDeviceProperties is inside run().
void CKeyfoldHardware::onClose()
{
    if (m_propertiesFrame) m_propertiesFrame->close(IDCANCEL);
    if (Frame* f = frame()) f->close(3);
}

// A control without a topic of its own gives 0.
unsigned CKeyfoldHardware::helpTopic(int controlId) const
{
    switch (controlId) {
    case IDC_HARDWARE_TREE: return 0x6001;
    case IDC_HARDWARE_PROPERTIES: return 0x6002;
    case IDC_HARDWARE_REFRESH: return 0x6003;
    case IDC_CAPABILITY_TREE: return 0x6004;
    default: return 0;
    }
}

// Opens the selected scanner's configuration page in a frame of its own and returns when that
// frame is closed. It works on a new device object, not the one FillCapabilityTree used, so the
// unit has to be selected again.
void CKeyfoldHardware::ShowDeviceProperties()
{
    if (m_pageClass.isNull()) return;
    if (m_selected < 0 || static_cast<std::size_t>(m_selected) >= m_entries.size()) return;
    // A copy, not a reference: a hardware update that replaces m_entries meanwhile cannot
    // invalidate it.
    const HardwareListEntry entry = m_entries[static_cast<std::size_t>(m_selected)];
    const auto device = kf::shared::ScannerDevice::create(entry.clsid);
    if (!device) return;
    std::string capabilities;
    try {
        capabilities = device->GetCapabilities();
    } catch (const kf::core::HResultError&) {
        // An unreadable capability text counts as a scanner of one unit.
    }
    const bool multi = capabilities.find("MULTISCANNER") != std::string::npos;
    // The page shows and changes the selected scanner, not the first unit of its device object.
    if (multi) selectEntryUnit(*device, entry);

    std::string windowText;
    // Climbs from the page through its parents to the first window with a non-empty text, and
    // keeps at most 255 bytes of it for the caption.
    for (Window w = window(); w; w = w.parent()) {
        if (std::string t = w.text(); !t.empty()) {
            windowText = t.substr(0, 255);
            break;
        }
    }
    ComPtr<IUnknown> object;
    if (FAILED(device->get()->QueryInterface(IUnknown::iid, object.putVoid())) || !object) return;
    // This answer only confirms that the new object has a configuration page; the page opened is
    // m_pageClass, found when the capabilities were filled.
    CLSID named{};
    if (FAILED(device->get()->GetConfigurationPage(&named))) return;

    PropertyFrameParams params;
    params.owner = window();
    params.position = {200, 0};
    params.caption = deviceFrameCaption(windowText, multi, kf::core::fieldText(entry.name));
    params.objects.push_back(object);
    params.pages.push_back(m_pageClass);
    params.locale = 0x400;
    params.initialProperty = 0;
    PropertyFrame properties(params);
    if (FAILED(properties.create())) return;
    // The frame is a local object, so the pointer is valid only until this method returns. It is
    // set after create succeeds, lets onClose reach the frame while run() is going on, and is
    // cleared straight afterwards.
    m_propertiesFrame = &properties;
    properties.run();
    m_propertiesFrame = nullptr;
}

} // namespace kf::config
