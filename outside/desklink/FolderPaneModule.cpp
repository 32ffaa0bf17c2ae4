// DeskLinkPane: the module of the stand-in's folder pane.
#include "outside/desklink/FolderPane.h"
#include "platform/com/Module.h"

namespace {

// The Apartment model ties each pane to the thread that creates it, which suits a class whose
// window and putref_SelectedFolder run on the GUI thread.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_RarevEzovFolderControl, .progId = "DeskLink.FolderPane.1", .versionIndependentProgId = "DeskLink.FolderPane",
     .description = "DeskLink Folder Pane", .threadingModel = "Apartment", .create = &kf::desklink::StandInFolderPane::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
