/*
 * Turns command-line arguments into one call on the folder command's COM object. The arguments are
 * checked first, then the object is created and given the folders, and only after that is a
 * command offset invoked, taken either from the arguments or from the item chosen in a popup menu.
 * Both interfaces belong to the same object, so the menu and the invoked command work with the
 * folder and devices that Initialize stored.
 */
#include "shellext/FolderVerbCommand.h"

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Log.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Screen.h"
#include "shellext/Kf4FolderVerb.h"

#include <cstdio>

namespace kf::shellext {

namespace {

constexpr int kDone = 0;
constexpr int kNotWritten = 1;
constexpr int kUsage = 2;
constexpr unsigned kFirstId = 1;  // command ids start above 0, which a menu answers for "nothing chosen"

int usage()
{
    std::fputs("usage: FolderVerbAction --command 1|2 FOLDER...\n       FolderVerbAction --buttons FOLDER...\n", stderr);
    return kUsage;
}

// S_FALSE would pass SUCCEEDED although something was not written, so the answer is compared with
// S_OK itself.
int invoke(IContextMenu& menu, unsigned offset)
{
    CMINVOKECOMMANDINFO info;
    info.verb = offset;
    return menu.InvokeCommand(&info) == S_OK ? kDone : kNotWritten;
}

} // namespace

int runFolderVerbCommand(const std::vector<std::string>& arguments, const std::function<void()>& makeWindows)
{
    if (arguments.size() < 2) return usage();
    const bool buttons = arguments[0] == "--buttons";
    unsigned offset = 0;
    std::size_t firstFolder = 1;
    if (!buttons) {
        if (arguments[0] != "--command" || arguments.size() < 3 || (arguments[1] != "1" && arguments[1] != "2")) return usage();
        offset = arguments[1] == "1" ? 1 : 2;
        firstFolder = 2;
    }
    const std::vector<std::string> folders(arguments.begin() + static_cast<std::ptrdiff_t>(firstFolder), arguments.end());

    ComPtr<IShellExtInit> init;
    if (FAILED(CoCreateInstance(CLSID_Kf4FolderVerb, nullptr, CLSCTX_INPROC_SERVER, IShellExtInit::iid, init.putVoid()))) {
        kf::core::logWarning("FolderVerbAction: the class Kf4FolderVerb is not registered");
        return kUsage;
    }
    if (const HRESULT hr = init->Initialize(folders); hr == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)) return kNotWritten;
    else if (FAILED(hr)) return usage();
    ComPtr<IContextMenu> menu;
    if (FAILED(init->QueryInterface(IContextMenu::iid, menu.putVoid()))) return kUsage;
    if (!buttons) return invoke(*menu, offset);

    // The submenu of "For the configuration used by a button"; none when it is greyed.
    kf::ui::Menu top = kf::ui::Menu::createPopup();
    menu->QueryContextMenu(top, 0, kFirstId, 0xFFFF, CMF_NORMAL);
    // The menu was filled from position 0, so the separator is item 0 and the destination submenu
    // is item 1. Within that submenu the buttons entry is item 2, after the two plain commands.
    const kf::ui::Menu buttonMenu = top.subMenu(1).subMenu(2);
    if (buttonMenu.isNull()) return kDone;
    if (makeWindows) makeWindows();
    const int chosen = kf::ui::trackPopupMenu(buttonMenu, kf::ui::TPM_RETURNCMD | kf::ui::TPM_NONOTIFY,
                                              kf::ui::cursorPosition(), kf::ui::Window());
    if (chosen <= 0) return kDone;
    // An item's id is kFirstId plus its offset: a chosen id of 28 gives offset 27.
    return invoke(*menu, static_cast<unsigned>(chosen) - kFirstId);
}

} // namespace kf::shellext
