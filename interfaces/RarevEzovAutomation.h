#pragma once
// DeskLink's automation: the application object, its folder service and its folders, and the folder-pane
// control that the desktop link's pages host. DeskLink is an outside program; these are the members the
// desktop link calls, nothing more. The component layer has no IDispatch, so every member is a named
// method; kRarevEzovMembers below maps DeskLink's dispatch ids and vtable positions to them.
//
// A failing call answers an error HRESULT; across the bus a server that has gone answers
// RPC_E_DISCONNECTED and one that does not answer RPC_E_TIMEOUT.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

#include <string_view>

// The application class: a local server only.
constexpr CLSID CLSID_RarevEzovApplication = makeGuid("8CADFE05-5468-11D1-8355-080009ACD8A8");
// The application's type library (version 1.0), named in its interface registration.
constexpr GUID LIBID_RarevEzov = makeGuid("616664C4-38E7-11D1-839A-080009ACD8A8");

// A DeskLink folder. Every Path ends with "/": names are appended to it without a separator.
struct IRarevEzovFolder : IUnknown {
    static constexpr IID iid = makeGuid("910A5705-0D16-11D1-8AAE-080009ACD8A8");

    // The folder's file-system path, ending with "/".
    virtual HRESULT get_Path(BSTR* path) = 0;
    // The value CreateSubfolder must be given for subfolders of this folder.
    virtual HRESULT get_CreationValue(LONG* value) = 0;
    // The location (root) folder of the tree the folder belongs to, without the closing "/".
    virtual HRESULT get_LocationPath(BSTR* path) = 0;
    // Makes the subfolder name (one name, no separator) and answers it; fails when it exists.
    virtual HRESULT CreateSubfolder(const BSTR& name, LONG creationValue, IRarevEzovFolder** folder) = 0;
    // Non-zero when an item of that name may be added to the folder.
    virtual HRESULT NameAvailable(const BSTR& itemName, BOOL* available) = 0;
    // The folder at path below this one.
    virtual HRESULT SubfolderFromPath(const BSTR& path, IRarevEzovFolder** folder) = 0;

protected:
    ~IRarevEzovFolder() = default;
};

// The tree of folders: lookups by path, the location (root) folder and the current (selected) folder.
struct IRarevEzovFolderService : IUnknown {
    static constexpr IID iid = makeGuid("910A5703-0D16-11D1-8AAE-080009ACD8A8");

    // The folder of an absolute file-system path; an error when there is none.
    virtual HRESULT FolderFromPath(const BSTR& path, IRarevEzovFolder** folder) = 0;
    // The root folder of the tree.
    virtual HRESULT get_LocationFolder(IRarevEzovFolder** folder) = 0;
    // Makes path the location of folder (the root folder: the tree moves there).
    virtual HRESULT SetFolderLocation(IRarevEzovFolder* folder, const BSTR& path) = 0;
    // Makes current the folder directory below base (the Documents folder, or a drive-like root).
    virtual HRESULT SetCurrentFolder(const BSTR& base, const BSTR& directory) = 0;
    // The path of the current (selected) folder; empty when none is selected.
    virtual HRESULT get_CurrentFolder(BSTR* path) = 0;

protected:
    ~IRarevEzovFolderService() = default;
};

// DeskLink's application object.
struct IRarevEzovApplication : IUnknown {
    static constexpr IID iid = makeGuid("8CADFE04-5468-11D1-8355-080009ACD8A8");

    // Called once after DeskLink has loaded, before any other member.
    virtual HRESULT AfterLoading() = 0;
    // The folder service (DeskLink hands it out as its dispatch object).
    virtual HRESULT get_FolderService(IRarevEzovFolderService** service) = 0;
    // The folder that imports go to.
    virtual HRESULT put_ImportFolder(IRarevEzovFolder* folder) = 0;
    // Files source into the import folder as the item itemName; result receives a text that callers free
    // unread. Only success means the item is complete.
    virtual HRESULT Import(const BSTR& source, const BSTR& itemName, BOOL flag1, BOOL firstDocument, BOOL flag3,
                           BSTR* result) = 0;
    // Ends a series of imports.
    virtual HRESULT FinishImports(BOOL flag1, BOOL flag2) = 0;

protected:
    ~IRarevEzovApplication() = default;
};

// DeskLink's folder pane, a control hosted by the desktop link's pages (an in-process class).
constexpr CLSID CLSID_RarevEzovFolderControl = makeGuid("7C311913-1435-11D1-8AB0-080009ACD8A8");

struct IRarevEzovFolderControl : IUnknown {
    static constexpr IID iid = makeGuid("7C311911-1435-11D1-8AB0-080009ACD8A8");

    virtual HRESULT get_SelectedFolder(IRarevEzovFolder** folder) = 0;
    // Selects and shows the folder.
    virtual HRESULT putref_SelectedFolder(IRarevEzovFolder* folder) = 0;
    virtual HRESULT get_FolderService(IRarevEzovFolderService** service) = 0;
    // The folder of path, or null.
    virtual HRESULT FolderFromPath(const BSTR& path, IRarevEzovFolder** folder) = 0;

protected:
    ~IRarevEzovFolderControl() = default;
};

namespace kf::desklink {

// One member as DeskLink numbers it: its dispatch id, and its vtable position counting the seven methods
// of IUnknown and IDispatch (0 where DeskLink's callers use the dispatch id only).
struct RarevEzovMember {
    IID iid;
    int dispatchId;
    int position;
    std::string_view name;
};

inline constexpr RarevEzovMember kRarevEzovMembers[] = {
    {IRarevEzovApplication::iid, 51, 0, "AfterLoading"},
    {IRarevEzovApplication::iid, 19, 0, "FolderService"},
    {IRarevEzovApplication::iid, 1, 0, "put_ImportFolder"},
    {IRarevEzovApplication::iid, 15, 0, "Import"},
    {IRarevEzovApplication::iid, 35, 0, "FinishImports"},
    {IRarevEzovFolderService::iid, 0, 10, "FolderFromPath"},
    {IRarevEzovFolderService::iid, 0, 23, "LocationFolder"},
    {IRarevEzovFolderService::iid, 0, 29, "SetFolderLocation"},
    {IRarevEzovFolderService::iid, 0, 38, "SetCurrentFolder"},
    {IRarevEzovFolderService::iid, 0, 40, "CurrentFolder"},
    {IRarevEzovFolder::iid, 0, 7, "Path"},
    {IRarevEzovFolder::iid, 0, 9, "CreationValue"},
    {IRarevEzovFolder::iid, 0, 16, "LocationPath"},
    {IRarevEzovFolder::iid, 0, 25, "CreateSubfolder"},
    {IRarevEzovFolder::iid, 0, 39, "NameAvailable"},
    {IRarevEzovFolder::iid, 0, 55, "SubfolderFromPath"},
    {IRarevEzovFolderControl::iid, 4, 13, "get_SelectedFolder"},
    {IRarevEzovFolderControl::iid, 4, 14, "putref_SelectedFolder"},
    {IRarevEzovFolderControl::iid, 6, 17, "FolderService"},
    {IRarevEzovFolderControl::iid, 41, 63, "FolderFromPath"},
};

// Registers the remoting of the application, folder-service and folder interfaces, so that they cross
// between DeskLink and its callers. Every member is a quick call: a DeskLink that hangs answers
// RPC_E_TIMEOUT instead of holding its caller. Call once before creating the application object.
void registerRarevEzovRemoting();

} // namespace kf::desklink
