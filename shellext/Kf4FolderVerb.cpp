/*
 * Builds the folder command's submenu and carries out the entry chosen from it. Initialize has to
 * come first, since it reads the devices and stores the folder that the later calls use. Entries
 * and commands are tied together only by their offset from the first id: BuildDestinationMenu
 * computes it from device and button, and InvokeCommand reverses the sum without looking at a
 * menu, so it also works when none was built. The device list must therefore stay unchanged
 * between the two calls.
 */
#include "shellext/Kf4FolderVerb.h"

#include "platform/core/Log.h"
#include "shared/ResourceStrings.h"

#include <algorithm>

namespace kf::shellext {

namespace {

// One byte less than the 9999 that the registry readers accept, which leaves room for the
// terminator.
constexpr std::size_t kMaxPath = 9998;
constexpr unsigned kButtonsPerDevice = 10;
// Button b of device d has offset 13 + 10 * d + b. InvokeCommand undoes this with its own literals
// 3 and 10, so these numbers must change together.
constexpr unsigned kFirstButtonOffset = 13;

} // namespace

HRESULT CKf4FolderVerb::Initialize(const std::vector<std::string>& paths)
{
    // The device service and the registry are read for each menu, before the folders are looked at.
    LoadDevices();
    FindFolderButtons();
    if (paths.empty() || paths.front().empty() || paths.front().front() != '/') return E_INVALIDARG;
    // Only the first selected folder counts. A longer path than a link keeps is refused whole: a shortened
    // one would name another folder.
    if (paths.front().size() > kMaxPath) {
        kf::core::logWarning("FolderVerb: the folder path of " + std::to_string(paths.front().size()) +
                             " bytes is refused: a link keeps at most " + std::to_string(kMaxPath));
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    m_folderPath = paths.front();
    return S_OK;
}

void CKf4FolderVerb::raise(unsigned id) { m_highestCommandId = std::max(m_highestCommandId, id); }

HRESULT CKf4FolderVerb::QueryContextMenu(kf::ui::Menu& menu, unsigned index, unsigned idCmdFirst, unsigned idCmdLast,
                                         unsigned flags)
{
    if (flags & CMF_DEFAULTONLY) return menuResult(0);
    kf::shared::SetResourceModule("FolderVerb");
    m_firstCommandId = idCmdFirst;
    // Starts afresh so that the ids of an earlier menu do not enter this answer.
    m_highestCommandId = 0;
    // The arithmetic is unsigned: an idCmdLast one below idCmdFirst gives 0, an empty range.
    const unsigned room = idCmdLast + 1 - idCmdFirst;
    if (room == 0) return menuResult(1);

    unsigned inserted = 0;
    if (menu.insertItem(index, kf::ui::MF_SEPARATOR, 0, "")) {
        ++inserted;
        if (room <= 1) return menuResult(2);
    }
    const kf::ui::Menu destinations = BuildDestinationMenu();
    if (menu.insertItem(index + inserted, 0, static_cast<int>(idCmdFirst), kf::shared::LoadResourceString(1001), destinations)) {
        // The module's picture serves as the item's image whether it is checked or not.
        menu.setItemImage(index + inserted, kf::ui::MF_BYPOSITION, kf::ui::Image::resource("FolderVerb", 201));
        raise(idCmdFirst);
        if (++inserted == room) return menuResult(inserted + 1);
    }
    if (menu.insertItem(index + inserted, kf::ui::MF_SEPARATOR, 0, "")) {
        if (++inserted == room) return menuResult(inserted + 1);
    }
    // The answer spans the ids up to the highest one used, gaps included. With first id 1 and one
    // device of two buttons, the last offset is 14, the highest id 15 and the answer 15.
    return menuResult(m_highestCommandId - idCmdFirst + 1);
}

kf::ui::Menu CKf4FolderVerb::BuildDestinationMenu()
{
    using namespace kf::ui;
    Menu menu = Menu::createPopup();
    const auto id = [this](unsigned offset) { return static_cast<int>(m_firstCommandId + offset); };
    menu.appendItem(0, id(1), kf::shared::LoadResourceString(1004));
    menu.appendItem(0, id(2), kf::shared::LoadResourceString(1005));
    raise(m_firstCommandId + 2);

    Menu buttons = Menu::createPopup();
    // A single device without buttons greys the entry itself, which then has no submenu. With
    // several devices the submenu stays, and those without buttons are greyed inside it.
    const bool noButtons = m_devices.empty() || (m_devices.size() == 1 && m_devices.front().buttonKeys.empty());
    if (noButtons) menu.appendItem(MF_GRAYED, id(3), kf::shared::LoadResourceString(1006));
    else menu.appendItem(0, id(3), kf::shared::LoadResourceString(1006), buttons);
    raise(m_firstCommandId + 3);

    const auto appendButtons = [&](Menu& target, std::size_t d) {
        // An eleventh button would take offset 23, which belongs to the second device.
        const std::size_t shown = std::min<std::size_t>(m_devices[d].buttonKeys.size(), kButtonsPerDevice);
        for (std::size_t b = 0; b < shown; ++b) {
            const unsigned offset = kFirstButtonOffset + kButtonsPerDevice * static_cast<unsigned>(d) + static_cast<unsigned>(b);
            target.appendItem(0, id(offset), ButtonItemText(d, b));
            raise(m_firstCommandId + offset);
        }
    };
    if (m_devices.size() == 1) {
        appendButtons(buttons, 0);
    } else {
        for (std::size_t d = 0; d < m_devices.size(); ++d) {
            const unsigned offset = kFirstButtonOffset + kButtonsPerDevice * static_cast<unsigned>(d);
            Menu device = Menu::createPopup();
            // A device's entry has the same id as its first button: offset 13 for device 0, 23 for
            // device 1.
            if (m_devices[d].buttonKeys.empty()) buttons.appendItem(MF_GRAYED, id(offset), m_devices[d].name);
            else buttons.appendItem(0, id(offset), m_devices[d].name, device);
            raise(m_firstCommandId + offset);
            appendButtons(device, d);
        }
    }
    return menu;
}

HRESULT CKf4FolderVerb::InvokeCommand(const CMINVOKECOMMANDINFO* info)
{
    if (!info) return E_FAIL;
    // By the shell's convention a verb with high bits set points to a text, so only a plain offset
    // goes on.
    if (info->verbText || (info->verb >> 16) != 0) return E_UNEXPECTED;
    const unsigned offset = static_cast<unsigned>(info->verb & 0xFFFF);
    bool written = true;
    try {
        if (offset == 1) {
            written = SetForAllConfigurations();
        } else if (offset == 2) {
            written = SetForNewConfigurations();
        } else {
            // Offsets that name no listed button (0 and 3 among them) do nothing.
            const int d = (static_cast<int>(offset) - 3) / 10 - 1;
            // Offset 27 gives d = 24 / 10 - 1 = 1 and b = 24 % 10 = 4, the fifth button of the
            // second device. Offsets 3 to 12 give d = -1, and so does 0, because integer division
            // rounds toward zero.
            const int b = (static_cast<int>(offset) - 3) % 10;
            if (d < 0 || b < 0 || static_cast<std::size_t>(d) >= m_devices.size() ||
                static_cast<std::size_t>(b) >= m_devices[static_cast<std::size_t>(d)].buttonKeys.size())
                return S_OK;
            written = SetForButton(static_cast<std::size_t>(d), static_cast<std::size_t>(b));
        }
    } catch (const std::exception& error) {
        kf::core::logWarning(std::string("FolderVerb: command ") + std::to_string(offset) + " failed: " + error.what());
        written = false;
    }
    return written ? S_OK : S_FALSE;
}

HRESULT CKf4FolderVerb::GetCommandString(std::uintptr_t, unsigned type, unsigned*, char*, unsigned)
{
    // Only the ANSI validation request is answered, for any offset, and nothing is written.
    const bool validateAnsi = (type & GCS_VALIDATEA) && !(type & GCS_HELPTEXTA) && !(type & GCS_UNICODE);
    return validateAnsi ? S_OK : E_INVALIDARG;
}

} // namespace kf::shellext
