#pragma once
// The stand-in of DeskLink's folder pane: the control that the desktop link's pages host (class
// CLSID_RarevEzovFolderControl, in-process). It shows the folders below DeskLink's location (root) folder
// in a tree that fills its place and lists a folder's subfolders when the folder opens: directories only,
// symbolic links not followed, sorted by name. Written from what the pages ask of DeskLink's pane.
//
// Threads: get_FolderService and FolderFromPath talk to DeskLink over the bus and are meant for a worker;
// get_SelectedFolder answers from what the pane knows (no bus call), so it is cheap on any thread;
// putref_SelectedFolder and the window run on the GUI thread.
#include "interfaces/RarevEzovAutomation.h"
#include "platform/com/ComObject.h"
#include "platform/ui/HostedControl.h"

#include <memory>
#include <mutex>
#include <string>

namespace kf::desklink {

class FolderTree;

class StandInFolderPane final
    : public kf::com::ObjectBase<StandInFolderPane, false, kf::ui::IHostedControl, IRarevEzovFolderControl> {
public:
    StandInFolderPane();
    ~StandInFolderPane();

    // IHostedControl
    HRESULT CreateControlWindow(const kf::ui::Window& parent, const kf::ui::Rect& area) override;
    HRESULT DestroyControlWindow() override;

    // IRarevEzovFolderControl
    // The selected folder (its path known to the pane); E_FAIL when none is selected.
    HRESULT get_SelectedFolder(IRarevEzovFolder** folder) override;
    // Roots the tree at DeskLink's location folder when it moved, opens the way to the folder and selects it;
    // E_INVALIDARG for a folder outside the tree.
    HRESULT putref_SelectedFolder(IRarevEzovFolder* folder) override;
    // DeskLink's folder service; DeskLink is started on the first call.
    HRESULT get_FolderService(IRarevEzovFolderService** service) override;
    // The service's folder of path, or null (and S_OK) when DeskLink answers an error.
    HRESULT FolderFromPath(const BSTR& path, IRarevEzovFolder** folder) override;

    // The tree's selection changed (GUI thread).
    void selectionChanged(const std::string& path);

private:
    HRESULT service(ComPtr<IRarevEzovFolderService>& service);

    std::unique_ptr<FolderTree> m_tree;
    std::mutex m_mutex;
    ComPtr<IRarevEzovApplication> m_application;
    ComPtr<IRarevEzovFolderService> m_service;
    std::string m_rootPath;      // DeskLink's location folder as last seen, ending with "/"
    std::string m_selectedPath;  // ending with "/"; empty while nothing is selected
};

} // namespace kf::desklink
