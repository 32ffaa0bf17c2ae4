#pragma once
// Kf4FolderVerb: the folder command "Set as scan destination". Its submenu writes the folder as the folder
// link's storage location for all configurations, for new and default ones, or for the configuration of
// one scanner button (on any device the device service reports whose event sends scans to the folder link).
//
// One object serves one menu: Initialize reads the devices and their folder buttons and takes the folder,
// QueryContextMenu fills the menu, InvokeCommand runs the chosen offset. It writes the user's registry
// directly and shows nothing.
#include "platform/com/ComObject.h"
#include "shellext/ShellInterfaces.h"

#include <string>
#include <vector>

// IKf4FolderVerb: the class's automation interface; it has no methods of its own.
struct IKf4FolderVerb : IUnknown {
    static constexpr IID iid = makeGuid("095F3804-6AE9-48CB-B1FE-3939734711C4");

protected:
    ~IKf4FolderVerb() = default;
};

constexpr CLSID CLSID_Kf4FolderVerb = makeGuid("A05984FF-804F-4599-9814-304312F63239");
constexpr GUID APPID_FolderVerb = makeGuid("96C854CB-52FE-4B31-A81B-A7606C70943A");
constexpr GUID LIBID_FolderVerbLib = makeGuid("D6CDC504-07B7-46B0-830B-38E840FB45FA");

namespace kf::shellext {

// One scanner of the device service and its folder-link buttons.
struct FolderDevice {
    std::string name;                     // the row's name: also its key below the product key
    std::vector<std::string> buttonKeys;  // event keys whose link is the folder link, in registry order
    std::vector<std::string> buttonNames; // their Name values, in the same order
};

class CKf4FolderVerb final : public kf::com::ComObject<CKf4FolderVerb, IKf4FolderVerb, IShellExtInit, IContextMenu> {
public:
    // IShellExtInit: E_INVALIDARG when there is no path, or the first one is not absolute;
    // HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), logged, when it is longer than a link keeps (9998 bytes).
    HRESULT Initialize(const std::vector<std::string>& paths) override;
    // IContextMenu
    HRESULT QueryContextMenu(kf::ui::Menu& menu, unsigned index, unsigned idCmdFirst, unsigned idCmdLast,
                             unsigned flags) override;
    // S_OK after a command that wrote what it should; S_FALSE when it could not write (logged with the
    // key); E_FAIL for a missing record, E_UNEXPECTED for a verb given as text.
    HRESULT InvokeCommand(const CMINVOKECOMMANDINFO* info) override;
    HRESULT GetCommandString(std::uintptr_t command, unsigned type, unsigned* reserved, char* buffer,
                             unsigned size) override;

    // The steps, for the file manager's command and the tests.
    void LoadDevices();
    void FindFolderButtons();
    kf::ui::Menu BuildDestinationMenu();
    std::string ButtonItemText(std::size_t device, std::size_t button) const;
    bool SetForNewConfigurations();
    bool SetForAllConfigurations();
    bool SetForButton(std::size_t device, std::size_t button);
    bool CreateLinkProfile(const std::string& linkProfile);

    const std::vector<FolderDevice>& devices() const { return m_devices; }
    const std::string& folderPath() const { return m_folderPath; }

private:
    void raise(unsigned id);

    std::string m_folderPath;
    unsigned m_firstCommandId = 0;
    unsigned m_highestCommandId = 0;
    std::vector<FolderDevice> m_devices;
};

} // namespace kf::shellext
