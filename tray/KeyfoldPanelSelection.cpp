// The panel's scanners and buttons: what the list shows in each view, the current scanner and button,
// the buttons and pictures the device objects report, the busy marks, scrolling and the core's updates.
#include "tray/KeyfoldPanel.h"

#include "interfaces/TrayMessages.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/msg/Message.h"
#include "platform/ui/Image.h"
#include "shared/ScannerDevice.h"
#include "tray/ExeModule.h"
#include "tray/PanelRules.h"
#include "tray/TrayOptions.h"
#include "tray/VrsDefaultScanner.h"

#include <array>
#include <cstring>
#include <map>

namespace kf::tray {

namespace {

// Keeps the current scanner and button in step with the list control and the core's device table.
// List items carry an index into m_devices or m_buttons as their data, and selection, scrolling
// and busy marks all read that index back, since an item's position shifts as the list scrolls. A
// view change sets m_view first and then calls LayoutPanel. A new device table replaces m_devices,
// after which the current scanner is looked up again, the pictures are rebuilt and the panel is
// laid out, in that order. Busy probes run on a worker that posts its answer back to the window.
constexpr int kLabelMax = 9;
// Number of list positions in view at once; position kShownItems - 1 is the last visible one,
// which the scrolling code tests for the end of the table.
constexpr int kShownItems = 5;

// Both ways a device can fail, an error code from GetBits or an exception on the way there, end in
// a null image, which BuildScannerIcons replaces with a default picture.
kf::ui::Image pictureOf(const kf::shared::ScannerDevice& device, LONG which)
{
    try {
        PictureBits bits;
        if (FAILED(device.GetPicture(which)->GetBits(&bits))) return {};
        return kf::ui::Image::fromPictureBits(bits);
    } catch (const kf::core::HResultError&) {
        return {};
    }
}

} // namespace

// ---------------------------------------------------------------- current scanner

void CKeyfoldPanel::SetCurrentScanner()
{
    if (m_devices.empty()) return;
    // An index outside the table falls back to the first scanner. With an empty table the method
    // has already returned and the index is left as it was.
    if (m_currentScanner < 0 || static_cast<std::size_t>(m_currentScanner) >= m_devices.size()) m_currentScanner = 0;
    const HardwareRecord& entry = m_devices[static_cast<std::size_t>(m_currentScanner)];
    Module().activeDeviceIndex = m_currentScanner;
    const std::string name = DisplayedScannerName(entry);
    // The blanking and the extra redraw happen only when the name really changes.
    if (item(kName).text() != name) {
        item(kName).setText("");
        staticControl(kName).redraw();
    }
    item(kName).setText(name);
    item(kName2).setText(name);

    if (!m_lucentaAvailable) {
        if (const auto device = kf::shared::ScannerDevice::create(entry.clsid)) {
            try {
                (void)device->GetScanInfo();
                // Cleared only after GetScanInfo has returned. That call is made just to see
                // whether it throws, and a device without the information block must leave the
                // flag alone.
                m_vrsAvailable = false;
                if (TrayWatch::IsVRS_Active("VRS")) {
                    WriteLog("CKeyfoldPanel::SetCurrentScanner() calling SetDefaultScanner()\r\n");
                    m_vrsAvailable = TrayWatch::SetDefaultScanner(kf::core::fieldText(entry.name));
                }
            } catch (const kf::core::HResultError&) {
                // No information block: the flag keeps its value.
            }
        }
    }

    const bool local = (entry.flags & kHardwarePresent) != 0;
    staticControl(kKind).setIcon(m_smallImages.image(local ? 1 : 2));
    staticControl(kClose).setIcon(m_smallImages.image(7));
    const int up = 3;
    // Image 6 stands for down in the single button view, where DrillDown does nothing, and image 5
    // for up in the scanner view, where GoUp does nothing.
    const int down = m_view == PANEL_VIEW_SCANNERS ? 4 : (m_view == PANEL_VIEW_BUTTONS ? 4 : 6);
    staticControl(kUp).setIcon(m_smallImages.image(m_view == PANEL_VIEW_SCANNERS ? 5 : up));
    staticControl(kDown).setIcon(m_smallImages.image(down));
    staticControl(kName).redraw();
}

// ---------------------------------------------------------------- buttons

bool CKeyfoldPanel::LoadButtonList()
{
    // False means that there is no scanner or its device object could not be created, and
    // m_buttons is then untouched. True does not promise any buttons, so callers have to look at
    // m_buttons itself. When the table is not empty, m_currentScanner must be a valid index.
    if (m_devices.empty()) return false;
    const HardwareRecord& entry = m_devices[static_cast<std::size_t>(m_currentScanner)];
    const auto device = kf::shared::ScannerDevice::create(entry.clsid);
    if (!device) return false;
    try {
        // Asked before the clear, so a device that throws here leaves the previous list in place.
        // A throw from the later calls leaves the list empty.
        const std::int16_t count = device->GetButtonCount();
        m_buttons.clear();
        if (count == 0) return true;
        const std::string names = device->GetButtonNames();
        const LONG unit = device->GetUnitNumber();
        for (const std::string& name : ButtonNamesFromText(names, count, unit))
            m_buttons.push_back(ButtonEntry{entry.clsid, name, name});
    } catch (const kf::core::HResultError& error) {
        kf::core::logWarning(std::string("CKeyfoldPanel::LoadButtonList: ") + error.what());
    }
    return true;
}

// ---------------------------------------------------------------- pictures

void CKeyfoldPanel::BuildScannerIcons()
{
    // Index -1 removes all images, so numbering starts again at 0 for the pairs added below.
    m_scannerImages.remove(-1);
    const kf::ui::Image defaults[2] = {kf::ui::Image::resource("TrayWatch", 240), kf::ui::Image::resource("TrayWatch", 241)};
    // The pictures belong to the device object's class: the units of one device are asked once.
    std::map<GUID, std::array<kf::ui::Image, 2>> byClass;
    for (const HardwareRecord& entry : m_devices) {
        // A class whose device object cannot be created is stored as a pair of null images, so its
        // other units do not try again.
        auto found = byClass.find(entry.clsid);
        if (found == byClass.end()) {
            std::array<kf::ui::Image, 2> pictures;
            if (const auto device = kf::shared::ScannerDevice::create(entry.clsid))
                for (LONG which = 0; which < 2; ++which) pictures[static_cast<std::size_t>(which)] = pictureOf(*device, which);
            found = byClass.emplace(entry.clsid, std::move(pictures)).first;
        }
        // Every scanner adds two pictures, its own or the default ones, so that item i keeps images 2i and
        // 2i + 1 whatever the scanners before it answered.
        for (std::size_t which = 0; which < 2; ++which) {
            const kf::ui::Image& own = found->second[which];
            m_scannerImages.addIcon(!own.isNull() ? own : defaults[which].isNull() ? kf::ui::Image(36, 36) : defaults[which]);
        }
    }
    // The overlays go in after all the pairs and so do not disturb the 2i numbering: with three
    // scanners the pictures take 0 to 5 and the overlays start at 6. Overlay 1 is the mark used
    // for locked and busy devices.
    const kf::ui::Image overlays = kf::ui::Image::resource("TrayWatch", 216);
    const int first = m_scannerImages.addMasked(overlays.isNull() ? kf::ui::Image(72, 36) : overlays, kf::ui::RGB(255, 255, 255));
    if (first >= 0) {
        m_scannerImages.setOverlayImage(first, 1);
        m_scannerImages.setOverlayImage(first + 1, 2);
    }
}

// ---------------------------------------------------------------- lists

void CKeyfoldPanel::FillScannerList(int first)
{
    kf::ui::ListView& list = listView(kList);
    list.deleteAllItems();
    ClearTooltips();
    // Starts at device first but keeps the device's own index as item data. With first = 2, device
    // 2 lands at position 0 with data 2.
    for (std::size_t i = static_cast<std::size_t>(std::max(first, 0)); i < m_devices.size(); ++i) {
        const HardwareRecord& entry = m_devices[i];
        std::string label;
        for (const char c : kf::core::fieldText(entry.shortName))
            if (c != ' ') label += c;
        TruncateLines(label, kLabelMax);
        const bool local = (entry.flags & kHardwarePresent) != 0;
        // Picks from the pair that BuildScannerIcons added for this device: the even image when it
        // is local, the odd one when not. Device 3 without kHardwarePresent shows image 7.
        const int position = list.insertItem(static_cast<int>(i) - first, label, static_cast<int>(2 * i + (local ? 0 : 1)),
                                             static_cast<LPARAM>(i));
        if (position < 0) continue;
        if (entry.flags & kHardwareLocked) list.setItemState(position, kf::ui::INDEXTOOVERLAYMASK(1), kf::ui::LVIS_OVERLAYMASK);
        addTool(static_cast<unsigned>(i), kf::core::fieldText(entry.name));
    }
}

void CKeyfoldPanel::FillButtonList(int first)
{
    kf::ui::ListView& list = listView(kList);
    // Only adds items and tooltips. Unlike FillScannerList it does not clear the list first, so
    // the caller must do that.
    for (std::size_t i = static_cast<std::size_t>(std::max(first, 0)); i < m_buttons.size(); ++i) {
        if (list.insertItem(static_cast<int>(i) - first, m_buttons[i].name, static_cast<int>(i), static_cast<LPARAM>(i)) >= 0)
            addTool(static_cast<unsigned>(i), m_buttons[i].name);
    }
}

// Guards each use of item data as an index, because an item may name no entry or may date from an
// older, longer table. The scanners argument has to match what the list is showing.
bool CKeyfoldPanel::isListed(LPARAM data, bool scanners) const
{
    return data >= 0 && static_cast<std::size_t>(data) < (scanners ? m_devices.size() : m_buttons.size());
}

// ---------------------------------------------------------------- busy marks

void CKeyfoldPanel::RefreshBusyMarks()
{
    kf::ui::ListView& list = listView(kList);
    auto ask = std::make_unique<BusyAnswer>();
    std::vector<std::string> names;
    for (int position = 0; position < kShownItems && position < list.getItemCount(); ++position) {
        const LPARAM data = list.getItemData(position);
        if (!isListed(data, true)) {
            list.setItemState(position, 0, kf::ui::LVIS_OVERLAYMASK);
            continue;
        }
        const std::string name = kf::core::fieldText(m_devices[static_cast<std::size_t>(data)].name);
        // A device held through the panel's own lock table is marked at once and needs no probe.
        if (m_env.holdsDevice && m_env.holdsDevice(name)) {
            list.setItemState(position, kf::ui::INDEXTOOVERLAYMASK(1), kf::ui::LVIS_OVERLAYMASK);
            continue;
        }
        // positions, data and names grow together, so entry i in all three belongs to the same
        // item.
        ask->positions.emplace_back(position, false);
        ask->data.push_back(data);
        names.push_back(name);
    }
    // While a probe is still running, this round is dropped and the unprobed items keep the marks
    // they have.
    if (ask->positions.empty() || !m_env.probeDevice || m_probing) return;
    // Probes wait up to 100 ms each on the devices' mutexes: a worker runs them and posts the answer.
    if (m_prober.joinable()) m_prober.join();
    m_probing = true;
    // The worker gets copies of the names, the probe function and the window handle, so it reads
    // neither m_devices nor the list. It still writes m_probing through this, so the panel must
    // outlive the thread.
    m_prober = std::thread([this, target = hwnd(), ask = std::move(ask), names, probe = m_env.probeDevice]() mutable {
        for (std::size_t i = 0; i < names.size(); ++i) ask->positions[i].second = probe(names[i]);
        // The message owns the answer: it is freed when the post fails or the panel is gone before it arrives.
        kf::msg::postMessage(target, WM_BUSYANSWER, 0, std::move(ask));
        m_probing = false;
    });
}

void CKeyfoldPanel::applyBusyAnswer(const BusyAnswer& answer)
{
    // The answer's positions refer to the scanner list, so it is dropped if another view has come
    // up meanwhile.
    if (m_view != PANEL_VIEW_SCANNERS) return;
    kf::ui::ListView& list = listView(kList);
    for (std::size_t i = 0; i < answer.positions.size(); ++i) {
        const auto [position, busy] = answer.positions[i];
        // The list may have moved on while the worker probed; an item that changed keeps its mark.
        if (position >= list.getItemCount() || list.getItemData(position) != answer.data[i]) continue;
        list.setItemState(position, busy ? kf::ui::INDEXTOOVERLAYMASK(1) : 0, kf::ui::LVIS_OVERLAYMASK);
    }
}

// ---------------------------------------------------------------- views

void CKeyfoldPanel::bringCurrentButtonForward()
{
    kf::ui::ListView& list = listView(kList);
    // Scrolls by deleting leading items until the current button is first or the last button is in
    // the fifth place. With eight buttons and button 6 current, three deletions leave buttons 3 to
    // 7 in view, and the remaining steps change nothing. The step count presumes a list that
    // starts at button 0.
    for (DWORD step = 0; step < m_currentButton; ++step) {
        if (list.getItemCount() <= kShownItems - 1) break;
        const LPARAM data = list.getItemData(kShownItems - 1);
        if (data < static_cast<LPARAM>(m_buttons.size()) - 1) list.deleteItem(0);
    }
    arrangeList();
}

void CKeyfoldPanel::GoUp()
{
    // Kept because the scrolling below applies only when coming back from the single button view.
    // A scanner with one button skips the button list on the way up.
    const DWORD before = m_view;
    if (m_view == PANEL_VIEW_SCANNERS) return;
    if (m_view == PANEL_VIEW_BUTTONS) m_view = PANEL_VIEW_SCANNERS;
    else m_view = m_buttons.size() == 1 ? PANEL_VIEW_SCANNERS : PANEL_VIEW_BUTTONS;
    LayoutPanel(true, false);
    if (before == PANEL_VIEW_BUTTON && m_view == PANEL_VIEW_BUTTONS && m_currentButton > 0 && m_currentButton < m_buttons.size())
        bringCurrentButtonForward();
}

void CKeyfoldPanel::DrillDown()
{
    DWORD remembered = 0;
    if (m_view == PANEL_VIEW_BUTTON) return;
    if (m_view == PANEL_VIEW_SCANNERS) {
        m_view = PANEL_VIEW_BUTTONS;
    } else {
        kf::ui::ListView& list = listView(kList);
        // Remembered only if the list really shows buttons. After the layout the index is posted
        // back as WM_EVENTCONFIG with code 0, so the choice is applied once more; button 0 needs
        // no message.
        if (list.getItemCount() > 0 && isListed(list.getItemData(0), false)) remembered = m_currentButton;
        m_view = PANEL_VIEW_BUTTON;
    }
    LayoutPanel(true, false);
    if (m_view == PANEL_VIEW_BUTTON && remembered >= 1) postMessage(WM_EVENTCONFIG, remembered, 0);
}

void CKeyfoldPanel::ScrollForward()
{
    if (m_view == PANEL_VIEW_BUTTON) return;
    kf::ui::ListView& list = listView(kList);
    if (list.getItemCount() < kShownItems) return;
    const LPARAM data = list.getItemData(kShownItems - 1);
    const std::size_t count = m_view == PANEL_VIEW_SCANNERS ? m_devices.size() : m_buttons.size();
    // Dropping the first item moves the list on by one. With seven entries, scrolling stops once
    // the fifth place holds index 6.
    if (data < static_cast<LPARAM>(count) - 1) list.deleteItem(0);
    arrangeList();
}

void CKeyfoldPanel::ScrollBack()
{
    kf::ui::ListView& list = listView(kList);
    if (list.getItemCount() < 1 || m_view == PANEL_VIEW_BUTTON) return;
    // Items scrolled away were deleted, so going back means refilling from one index earlier: a
    // list starting at 3 is rebuilt from 2. Data below 1 is either the start of the table or an
    // item that names no entry.
    const LPARAM data = list.getItemData(0);
    if (data < 1) return;
    if (m_view == PANEL_VIEW_SCANNERS) {
        FillScannerList(static_cast<int>(data) - 1);
    } else {
        list.deleteAllItems();
        ClearTooltips();
        FillButtonList(static_cast<int>(data) - 1);
    }
    arrangeList();
}

// ---------------------------------------------------------------- notifications and the core's messages

void CKeyfoldPanel::OnItemChanged(const kf::ui::NotifyInfo& info)
{
    if (!(info.changed & kf::ui::LVIF_STATE)) return;
    // A selection is the selected bit turning on; an overlay change of a selected item is none.
    if (!(info.newState & kf::ui::LVIS_SELECTED) || (info.oldState & kf::ui::LVIS_SELECTED)) return;
    const LPARAM data = listView(kList).getItemData(info.item);
    if (m_view == PANEL_VIEW_SCANNERS) {
        if (!isListed(data, true)) return;
        // Compared before m_currentScanner changes: a button index means nothing on another
        // scanner, while selecting the same scanner again keeps the button.
        if (data != m_currentScanner) m_currentButton = 0;
        m_currentScanner = static_cast<LONG>(data);
        SetCurrentScanner();
    } else if (m_view == PANEL_VIEW_BUTTONS) {
        if (!isListed(data, false)) return;
        m_currentButton = static_cast<DWORD>(data);
        listView(kList).ensureVisible(info.item);
    }
}

void CKeyfoldPanel::OnUpdateHardware(const HardwareSnapshot* table)
{
    if (!table || !*table) return;
    // A copy, since the assignment below destroys the records it would otherwise point to.
    std::optional<HardwareRecord> remembered;
    if (m_currentScanner >= 0 && static_cast<std::size_t>(m_currentScanner) < m_devices.size())
        remembered = m_devices[static_cast<std::size_t>(m_currentScanner)];
    m_devices = **table;
    const LONG before = m_currentScanner;
    m_currentScanner = 0;
    bool kept = false;
    if (remembered) {
        // The same unit first (class, address and name), else the first of the same class and address.
        const auto sameUnit = [&](const HardwareRecord& r) {
            return r.clsid == remembered->clsid && r.address == remembered->address &&
                   std::strncmp(r.name, remembered->name, sizeof r.name) == 0;
        };
        const auto sameClass = [&](const HardwareRecord& r) {
            return r.clsid == remembered->clsid && r.address == remembered->address;
        };
        // The whole table is searched for the exact unit before the looser test gets a turn. If
        // units A and B share class and address and B was current, a single pass with the looser
        // test would stop at A.
        for (const auto& match : {std::function<bool(const HardwareRecord&)>(sameUnit), std::function<bool(const HardwareRecord&)>(sameClass)}) {
            for (std::size_t i = 0; i < m_devices.size(); ++i)
                if (match(m_devices[i])) {
                    m_currentScanner = static_cast<LONG>(i);
                    kept = true;
                    break;
                }
            if (kept) break;
        }
        // A match by class and address alone keeps the scanner selected but counts as a different
        // unit, so the button goes back to 0. With an empty table kept is false and the index is
        // not evaluated.
        kept = kept && sameUnit(m_devices[static_cast<std::size_t>(m_currentScanner)]);
    }
    (void)before;
    if (!kept) m_currentButton = 0;
    if (m_devices.empty()) return;
    Module().activeDeviceIndex = m_currentScanner;
    // The pictures come before the layout because list items refer to them by device index.
    BuildScannerIcons();
    LayoutPanel(true, false);
}

void CKeyfoldPanel::OnEventConfig(WPARAM index, LPARAM code)
{
    if (code == 2) {
        // The link list is loaded again; with 0xFFFF without refreshing the link cache.
        LoadLinkInfo(index != 0xFFFF);
        return;
    }
    // An index past the buttons names no button: the current one stays.
    const bool valid = index < m_buttons.size();
    // Code 1 reports a button change, and only a real change queues a profile job for an LCD
    // scanner. Other codes apart from 2 just set the button. The layout below follows in either
    // case, even for an invalid index.
    if (code == 1) {
        if (valid && index != m_currentButton) {
            m_currentButton = static_cast<DWORD>(index);
            if (!m_devices.empty() && (m_devices[static_cast<std::size_t>(m_currentScanner)].flags & kHardwareLcdButtons))
                Module().QueueJob(JobItem{kf::core::fieldText(m_devices[static_cast<std::size_t>(m_currentScanner)].name), 2,
                                          static_cast<DWORD>(index), 0, 0, 0});
        }
    } else if (valid) {
        m_currentButton = static_cast<DWORD>(index);
    }
    LayoutPanel(false, false);
    if ((code == 0 || code == 1) && m_view == PANEL_VIEW_BUTTONS && m_currentButton > 0 && m_currentButton < m_buttons.size())
        bringCurrentButtonForward();
}

void CKeyfoldPanel::OnConfigureEvent(const CLSID* clsid, const char* text)
{
    if (m_configuring || !clsid || !text) return;
    const std::string_view whole(text);
    // The text is a scanner name and a key split at the first '!'. For "Desk!2:Copy" the scanner
    // is "Desk" and the key "2:Copy"; on a multi-function device the part up to the colon is
    // dropped as well, leaving "Copy". Without a '!' the whole text is the key and the scanner
    // name is empty.
    const auto bang = whole.find('!');
    const std::string_view scanner = bang == std::string_view::npos ? std::string_view() : whole.substr(0, bang);
    const std::string_view key = bang == std::string_view::npos ? whole : whole.substr(bang + 1);
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        if (!(m_devices[i].clsid == *clsid) || kf::core::fieldText(m_devices[i].name) != scanner) continue;
        if (static_cast<LONG>(i) != m_currentScanner) {
            // Another scanner's buttons must not answer for this one's keys: they are read again below.
            m_currentButton = 0;
            m_buttons.clear();
        }
        m_currentScanner = static_cast<LONG>(i);
        break;
    }
    // Read again if the scanner changed above or no list was loaded yet. If no device matched, the
    // current scanner and its buttons stay in use.
    if (m_buttons.empty()) LoadButtonList();
    std::string_view wanted = key;
    if (!m_devices.empty() && (m_devices[static_cast<std::size_t>(m_currentScanner)].flags & kHardwareMultiFunction)) {
        const auto colon = key.find(':');
        if (colon != std::string_view::npos) wanted = key.substr(colon + 1);
    }
    // When no key matches, m_currentButton keeps its value, which is 0 after a change of scanner.
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        if (kf::core::equalsNoCase(m_buttons[i].keyname, wanted)) {
            m_currentButton = static_cast<DWORD>(i);
            break;
        }
    m_view = PANEL_VIEW_BUTTON;
    LayoutPanel(true, true);
    // Posted, so the frame opens after this handler has returned; a panel not yet shown opens it
    // when the slide-in ends.
    if (m_shown) postMessage(WM_CONFIGUREBUTTON);
    else m_configurePending = true;
}

} // namespace kf::tray
