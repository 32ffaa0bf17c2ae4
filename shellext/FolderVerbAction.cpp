// FolderVerbAction: what a file manager runs from the folder command's action files.
//   FolderVerbAction --command 1|2 FOLDER...   "For all configurations" (1) or "For new and default
//                                              configurations" (2), on the first folder
//   FolderVerbAction --buttons FOLDER...        shows the buttons at the mouse pointer and sets the chosen one
// The class comes from the class table, as a file manager's extension host would create it. Exit status:
// 0 done or nothing chosen, 1 the command could not write (logged with the key), 2 wrong usage or no class.
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Screen.h"
#include "shellext/Kf4FolderVerb.h"

#include <cstdio>
#include <string>
#include <vector>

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

int invoke(IContextMenu& menu, unsigned offset)
{
    CMINVOKECOMMANDINFO info;
    info.verb = offset;
    const HRESULT hr = menu.InvokeCommand(&info);
    return hr == S_OK ? kDone : kNotWritten;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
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
    if (FAILED(init->Initialize(folders))) return usage();
    ComPtr<IContextMenu> menu;
    if (FAILED(init->QueryInterface(IContextMenu::iid, menu.putVoid()))) return kUsage;
    if (!buttons) return invoke(*menu, offset);

    // The buttons: the submenu of "For the configuration used by a button", greyed items included.
    kf::ui::Application application(argc, argv);
    kf::ui::Menu top = kf::ui::Menu::createPopup();
    menu->QueryContextMenu(top, 0, kFirstId, 0xFFFF, CMF_NORMAL);
    const kf::ui::Menu destinations = top.subMenu(1);
    const kf::ui::Menu buttonMenu = destinations.subMenu(2);
    if (buttonMenu.isNull()) return kDone;  // greyed: no device has a folder button
    const int chosen = kf::ui::trackPopupMenu(buttonMenu, kf::ui::TPM_RETURNCMD | kf::ui::TPM_NONOTIFY,
                                              kf::ui::cursorPosition(), kf::ui::Window());
    if (chosen <= 0) return kDone;
    return invoke(*menu, static_cast<unsigned>(chosen) - kFirstId);
}
