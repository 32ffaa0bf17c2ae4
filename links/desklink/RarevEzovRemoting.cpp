/*
 * Lets the three DeskLink automation interfaces be called across a process boundary. Each
 * interface member has a method descriptor, and a proxy class overrides the member by passing that
 * descriptor and the arguments to invoke. A call to Import, for example, goes through
 * ApplicationProxy::Import to invoke with kImport, and invoke's HRESULT comes back unchanged.
 * registerRarevEzovRemoting joins each interface with its proxy class, its name and its
 * descriptors.
 */
#include "interfaces/RarevEzovAutomation.h"

#include "platform/ipc/Remoting.h"

namespace kf::desklink {
namespace {

using kf::ipc::Method;

// Every member is quick (the default wait): a hung DeskLink answers RPC_E_TIMEOUT and frees its caller.
const Method<&IRarevEzovApplication::AfterLoading> kAfterLoading{"AfterLoading"};
// The template argument binds a descriptor to one interface member, so renaming the member stops
// the build until this is changed too. The text beside it is a plain string that the compiler does
// not compare with the member, so it has to be kept in step by hand.
const Method<&IRarevEzovApplication::get_FolderService> kFolderService{"get_FolderService"};
const Method<&IRarevEzovApplication::put_ImportFolder> kImportFolder{"put_ImportFolder"};
const Method<&IRarevEzovApplication::Import> kImport{"Import"};
const Method<&IRarevEzovApplication::FinishImports> kFinishImports{"FinishImports"};

const Method<&IRarevEzovFolderService::FolderFromPath> kFolderFromPath{"FolderFromPath"};
const Method<&IRarevEzovFolderService::get_LocationFolder> kLocationFolder{"get_LocationFolder"};
const Method<&IRarevEzovFolderService::SetFolderLocation> kSetFolderLocation{"SetFolderLocation"};
const Method<&IRarevEzovFolderService::SetCurrentFolder> kSetCurrentFolder{"SetCurrentFolder"};
const Method<&IRarevEzovFolderService::get_CurrentFolder> kCurrentFolder{"get_CurrentFolder"};

// The constants drop the get_ prefix, but the texts keep the member's full name.
const Method<&IRarevEzovFolder::get_Path> kPath{"get_Path"};
const Method<&IRarevEzovFolder::get_CreationValue> kCreationValue{"get_CreationValue"};
const Method<&IRarevEzovFolder::get_LocationPath> kLocationPath{"get_LocationPath"};
const Method<&IRarevEzovFolder::CreateSubfolder> kCreateSubfolder{"CreateSubfolder"};
const Method<&IRarevEzovFolder::NameAvailable> kNameAvailable{"NameAvailable"};
const Method<&IRarevEzovFolder::SubfolderFromPath> kSubfolderFromPath{"SubfolderFromPath"};

// Holds no state of its own and looks at no argument; whatever the caller passes, out pointers
// included, goes to invoke as it is.
class ApplicationProxy final : public kf::ipc::Proxy<IRarevEzovApplication> {
public:
    using Proxy::Proxy;
    HRESULT AfterLoading() override { return invoke(kAfterLoading); }
    HRESULT get_FolderService(IRarevEzovFolderService** service) override { return invoke(kFolderService, service); }
    HRESULT put_ImportFolder(IRarevEzovFolder* folder) override { return invoke(kImportFolder, folder); }
    // The three BOOLs share a type, so exchanging two of them in the invoke call would still
    // compile; their order must follow the interface.
    HRESULT Import(const BSTR& source, const BSTR& itemName, BOOL flag1, BOOL firstDocument, BOOL flag3, BSTR* result) override
    {
        return invoke(kImport, source, itemName, flag1, firstDocument, flag3, result);
    }
    HRESULT FinishImports(BOOL flag1, BOOL flag2) override { return invoke(kFinishImports, flag1, flag2); }
};

class FolderServiceProxy final : public kf::ipc::Proxy<IRarevEzovFolderService> {
public:
    using Proxy::Proxy;
    HRESULT FolderFromPath(const BSTR& path, IRarevEzovFolder** folder) override { return invoke(kFolderFromPath, path, folder); }
    HRESULT get_LocationFolder(IRarevEzovFolder** folder) override { return invoke(kLocationFolder, folder); }
    HRESULT SetFolderLocation(IRarevEzovFolder* folder, const BSTR& path) override
    {
        return invoke(kSetFolderLocation, folder, path);
    }
    // Both arguments are BSTR, base first and directory second; nothing but their position tells
    // them apart.
    HRESULT SetCurrentFolder(const BSTR& base, const BSTR& directory) override
    {
        return invoke(kSetCurrentFolder, base, directory);
    }
    HRESULT get_CurrentFolder(BSTR* path) override { return invoke(kCurrentFolder, path); }
};

class FolderProxy final : public kf::ipc::Proxy<IRarevEzovFolder> {
public:
    using Proxy::Proxy;
    // get_Path and get_LocationPath have the same signature, so the descriptor is all that
    // separates the two calls.
    HRESULT get_Path(BSTR* path) override { return invoke(kPath, path); }
    HRESULT get_CreationValue(LONG* value) override { return invoke(kCreationValue, value); }
    HRESULT get_LocationPath(BSTR* path) override { return invoke(kLocationPath, path); }
    HRESULT CreateSubfolder(const BSTR& name, LONG creationValue, IRarevEzovFolder** folder) override
    {
        return invoke(kCreateSubfolder, name, creationValue, folder);
    }
    HRESULT NameAvailable(const BSTR& itemName, BOOL* available) override { return invoke(kNameAvailable, itemName, available); }
    HRESULT SubfolderFromPath(const BSTR& path, IRarevEzovFolder** folder) override
    {
        return invoke(kSubfolderFromPath, path, folder);
    }
};

} // namespace

// The descriptors are passed by address. They are constants at namespace scope, so the addresses
// stay valid after this function returns, until the program's statics are destroyed; a descriptor
// local to this function would not.
void registerRarevEzovRemoting()
{
    // A new member needs a descriptor, an override in the proxy and a place in this list. The
    // compiler does not notice when the last is forgotten.
    kf::ipc::registerInterface<IRarevEzovApplication, ApplicationProxy>(
        "IRarevEzovApplication", {&kAfterLoading, &kFolderService, &kImportFolder, &kImport, &kFinishImports});
    kf::ipc::registerInterface<IRarevEzovFolderService, FolderServiceProxy>(
        "IRarevEzovFolderService", {&kFolderFromPath, &kLocationFolder, &kSetFolderLocation, &kSetCurrentFolder, &kCurrentFolder});
    kf::ipc::registerInterface<IRarevEzovFolder, FolderProxy>(
        "IRarevEzovFolder", {&kPath, &kCreationValue, &kLocationPath, &kCreateSubfolder, &kNameAvailable, &kSubfolderFromPath});
}

} // namespace kf::desklink
