/*
 * Picks a scanner's record, resolves a help page name to a file for that scanner, and shows the
 * file in a modal dialog. Each link the dialog returns goes through the same lookup as the first
 * page name, so the folder check applies to linked pages too. One flag, used on the GUI thread,
 * keeps a second page from opening meanwhile.
 */
#include "tray/QuickReference.h"

#include "interfaces/IKFTDevice.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/ui/PageDialog.h"
#include "shared/HelpFiles.h"
#include "tray/ExeModule.h"

#include <filesystem>

namespace kf::tray {

namespace {

// The error_code overload makes an empty or unreadable path answer false instead of throwing.
bool isFile(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// One page at a time: set while a Quick Reference page is on screen.
bool g_pageShown = false;

} // namespace

std::optional<HardwareRecord> quickReferenceDevice(const HardwareTable& table, LONG activeIndex)
{
    // With three records and an active index of -1 this gives 2; with an empty table it gives -1,
    // which the range check turns into nothing.
    const LONG index = activeIndex >= 0 ? activeIndex : static_cast<LONG>(table.size()) - 1;
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return std::nullopt;
    return table[static_cast<std::size_t>(index)];
}

QuickReferenceLookup findQuickReference(const HardwareRecord& device, std::string_view page)
{
    QuickReferenceLookup lookup;
    // The page name comes from a page's link: it names a file in the help folder and nothing else.
    try {
        (void)kf::core::childPath(kf::core::folderPath(kf::core::Folder::Help), page);
    } catch (const kf::core::HResultError&) {
        WriteLog("CTrayHandler::ShowQuickReference refused the page name \"%.*s\"\r\n", static_cast<int>(page.size()),
                 page.data());
        // A refused name counts as looked up, so the caller can tell it from a device object that
        // could not be made.
        lookup.looked = true;
        return lookup;
    }
    ComPtr<IKFTDevice> object;
    if (FAILED(CoCreateInstance(device.clsid, nullptr, CLSCTX_ALL, IKFTDevice::iid, reinterpret_cast<void**>(object.put()))))
        return lookup;
    lookup.looked = true;
    BSTR name;
    std::string path;
    if (SUCCEEDED(object->GetDeviceName(&name))) path = kf::shared::GetHelpFilePath(name, page);
    // path is still empty when the device name could not be read, so that case also falls through
    // to the short name.
    if (!isFile(path)) {
        BSTR shortName;
        if (SUCCEEDED(object->GetModelName(&shortName))) path = kf::shared::GetHelpFilePath(shortName, page);
    }
    if (isFile(path)) lookup.path = path;
    return lookup;
}

void ShowQuickReference(const HardwareRecord& device, const std::string& path, int height, int width)
{
    std::string page = path;
    // A call made while a page is up finds the flag set and returns at once.
    while (!g_pageShown) {
        g_pageShown = true;
        const std::optional<std::string> next = kf::ui::showPageDialog(kf::ui::Window(), page, width, height);
        g_pageShown = false;
        if (!next) return;
        const QuickReferenceLookup found = findQuickReference(device, *next);
        if (!found.path) return;
        page = *found.path;
    }
}

} // namespace kf::tray
