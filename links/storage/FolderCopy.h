#pragma once
// The folder link: offers the storage destination ("Transfer to Storage") and, when a CD recorder is
// found, the CD destination; ExecuteTransfer files a job's documents into the destination's folder.
#include "interfaces/ILinkManagement.h"
#include "interfaces/IPictavoLink.h"
#include "links/storage/StorageSettings.h"
#include "platform/com/ComObject.h"
#include "shared/LinkLog.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

constexpr CLSID CLSID_FolderCopy = makeGuid("9EF5673A-1BA9-434D-9D2D-0245F979F705");
constexpr CLSID CLSID_ScanToFolderProps = makeGuid("73538AB1-28A9-4703-82F9-AEB9B21A7586");
constexpr CLSID CLSID_StorageProperties = makeGuid("57BD435E-0C7E-441A-A846-154661D4C8ED");
constexpr GUID APPID_Storage = makeGuid("0C5818E4-440B-4120-9AF3-9D24EBA45FF3");

namespace kf::links::storage {

// The recorder the CD destination writes with, when the machine has one.
std::optional<CdRecorder> findCdRecorder();

class CFolderCopy final : public kf::com::AggregatableComObject<CFolderCopy, IPictavoLink> {
public:
    CFolderCopy();

    HRESULT get_NativeExtensions(ULONG currentlink, BSTR* extensions) override;
    HRESULT get_Image_TIFF_G4(ULONG currentlink, LONG* pVal) override;
    HRESULT get_Image_JPEG(ULONG currentlink, LONG* pVal) override;
    HRESULT get_Image_GIF(ULONG currentlink, LONG* pVal) override;
    HRESULT get_Text_HTML(ULONG currentlink, LONG* pVal) override;
    HRESULT get_Text_ASCII(ULONG currentlink, LONG* pVal) override;
    HRESULT get_Text_RTL(ULONG currentlink, LONG* pVal) override;
    HRESULT get_AcceptAll(ULONG currentlink, LONG* pVal) override;
    HRESULT get_AcceptStack(ULONG currentlink, LONG* pVal) override;
    HRESULT GetFirstLink(IUnknown* pUnk, ULONG* value) override;
    HRESULT GetNextLink(ULONG currentlink, ULONG* nextlink) override;
    HRESULT GetLinkName(ULONG currentlink, BSTR* name) override;
    HRESULT GetLinkPresentation(ULONG currentlink, IPicture** pPicture) override;
    HRESULT ShowContextMenu(ULONG selecteditemsCount, IUnknown* pUnk, ULONG hwnd, ULONG* specialhandling) override;
    HRESULT GetPropertiesGUID(GUID* guid) override;
    HRESULT StartTransfer(IUnknown* pUnk) override;
    HRESULT ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG hwnd, ULONG* specialhandling) override;
    HRESULT GetVersion(ULONG* version) override;
    HRESULT GetLinkType(ULONG* type) override;
    HRESULT GetConfigurationGUID(GUID* guid) override;
    HRESULT GetLinkPreferences(const BSTR& link, _KFPREFCONFIG* prefs) override;

private:
    // The entry of a link id, or null when the id is not one of ours.
    StorageLinkEntry* entryOf(ULONG linkid);
    HRESULT flag(ULONG linkid, LONG* value, int StorageLinkEntry::*member);
    HRESULT TransferToStorage(StorageLinkEntry& entry, IUnknown* pUnk, ULONG& special);
    void applyOverlay(ILinkManagement& management, StorageLinkEntry& entry);

    std::vector<StorageLinkEntry> Entries;
    GUID PropertiesClsid = CLSID_StorageProperties;
    int CurrentEntry = -1;
    std::unique_ptr<kf::agents::LinkLog> Log;
    std::string JobLogName;
    int MovedCount = 0;
};

} // namespace kf::links::storage
