/*
 * Presents the storage destinations as links and runs the transfers to them. GetFirstLink loads
 * the destinations, and the other methods find them by id, which is the position in that list plus
 * a fixed base. GetLinkName also remembers which destination it was asked for, because GetLinkType
 * takes no id and answers for that one. ExecuteTransfer opens a job log, lays the profile's
 * settings over the destination, prepares the target, reads the document list from the host and
 * lets FolderTransfer deliver it. The outcome is logged and returned as a result code.
 */
#include "links/storage/FolderCopy.h"

#include "interfaces/IKeyfoldConfig.h"
#include "links/storage/FolderTransfer.h"
#include "platform/com/Activation.h"
#include "platform/com/PictureObject.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/ui/Image.h"
#include "shared/ResourceStrings.h"

namespace kf::links::storage {
namespace {

constexpr const char* kLinkName = "Transfer to Storage";   // the log name of every transfer (string 1008)

// An icon of the module's pictures as picture bits (0xAARRGGBB, top row first).
std::optional<PictureBits> iconBits(unsigned id)
{
    // A picture that cannot be loaded gives an empty result, which GetLinkPresentation answers
    // with E_FAIL.
    const kf::ui::Image image = kf::ui::Image::resource("Storage", id);
    if (image.isNull()) return std::nullopt;
    return image.toPictureBits();
}

} // namespace

CFolderCopy::CFolderCopy() : Log(std::make_unique<kf::agents::LinkLog>())
{
    kf::shared::SetResourceModule("Storage");
}

StorageLinkEntry* CFolderCopy::entryOf(ULONG linkid)
{
    // The test against the base comes first because the subtraction is unsigned and would wrap for
    // a smaller id. With two entries, base + 1 is the last valid id and base + 2 gives null. The
    // pointer refers into Entries and must not be kept across GetFirstLink, which replaces the
    // list.
    if (linkid < kFolderLinkIdBase || linkid - kFolderLinkIdBase >= Entries.size()) return nullptr;
    return &Entries[linkid - kFolderLinkIdBase];
}

// The pointer to member picks the field, so the eight getters below share one set of checks. On an
// error the output is left untouched.
HRESULT CFolderCopy::flag(ULONG linkid, LONG* value, int StorageLinkEntry::*member)
{
    if (!value) return E_POINTER;
    const StorageLinkEntry* entry = entryOf(linkid);
    if (!entry) return E_INVALIDARG;
    *value = entry->*member;
    return S_OK;
}

HRESULT CFolderCopy::get_NativeExtensions(ULONG currentlink, BSTR* extensions)
{
    if (!extensions) return E_POINTER;
    const StorageLinkEntry* entry = entryOf(currentlink);
    if (!entry) return E_INVALIDARG;
    *extensions = entry->NativeExtensions;
    return S_OK;
}

HRESULT CFolderCopy::get_Image_TIFF_G4(ULONG id, LONG* v) { return flag(id, v, &StorageLinkEntry::Image_TIFF_G4); }
HRESULT CFolderCopy::get_Image_JPEG(ULONG id, LONG* v) { return flag(id, v, &StorageLinkEntry::Image_JPEG); }
HRESULT CFolderCopy::get_Image_GIF(ULONG id, LONG* v) { return flag(id, v, &StorageLinkEntry::Image_GIF); }
HRESULT CFolderCopy::get_Text_HTML(ULONG id, LONG* v) { return flag(id, v, &StorageLinkEntry::Text_HTML); }
HRESULT CFolderCopy::get_Text_ASCII(ULONG id, LONG* v) { return flag(id, v, &StorageLinkEntry::Text_ASCII); }
HRESULT CFolderCopy::get_Text_RTL(ULONG id, LONG* v) { return flag(id, v, &StorageLinkEntry::Text_RTL); }
HRESULT CFolderCopy::get_AcceptAll(ULONG id, LONG* v) { return flag(id, v, &StorageLinkEntry::AcceptAll); }
HRESULT CFolderCopy::get_AcceptStack(ULONG id, LONG* v) { return flag(id, v, &StorageLinkEntry::AcceptStack); }

HRESULT CFolderCopy::GetFirstLink(IUnknown* pUnk, ULONG* value)
{
    if (!value) return E_POINTER;
    try {
        ComPtr<ILinkManagement> management;
        // The host object must offer ILinkManagement, since the location of the settings comes
        // from it.
        if (!pUnk || FAILED(pUnk->QueryInterface(ILinkManagement::iid, management.putVoid())) || !management)
            return E_FAIL;
        BSTR container;
        if (FAILED(management->GetStorageContainer(&container))) return E_FAIL;
        // Each call reads the settings anew and replaces the list, so changed settings take effect
        // with the next walk. Without a recorder the second argument is empty.
        Entries = LoadStorageSettings(container, findCdRecorder());
        *value = kFolderLinkIdBase;
        return S_OK;
    } catch (...) {
        // Exceptions must not cross the COM boundary, so they become a result code here.
        return kf::core::hresultFromCurrentException("FolderCopy::GetFirstLink");
    }
}

HRESULT CFolderCopy::GetNextLink(ULONG currentlink, ULONG* nextlink)
{
    if (!nextlink) return E_POINTER;
    if (currentlink < kFolderLinkIdBase) return E_FAIL;
    // With three entries, base + 1 still yields base + 2, while base + 2 is the last one and gets
    // E_INVALIDARG. An id below the base is answered differently, with E_FAIL.
    if (currentlink + 1 >= kFolderLinkIdBase + Entries.size()) return E_INVALIDARG;
    *nextlink = currentlink + 1;
    return S_OK;
}

HRESULT CFolderCopy::GetLinkName(ULONG currentlink, BSTR* name)
{
    if (!name) return E_POINTER;
    const StorageLinkEntry* entry = entryOf(currentlink);
    if (!entry) return E_INVALIDARG;
    *name = entry->Name;
    // Set only after the id has been found valid, so a failed call leaves the remembered
    // destination as it was.
    CurrentEntry = static_cast<int>(currentlink - kFolderLinkIdBase);
    return S_OK;
}

HRESULT CFolderCopy::GetLinkPresentation(ULONG currentlink, IPicture** pPicture)
{
    if (!pPicture) return E_POINTER;
    *pPicture = nullptr;
    const StorageLinkEntry* entry = entryOf(currentlink);
    if (!entry) return E_INVALIDARG;
    try {
        // The bits are moved into the picture object, and detach hands its reference to the
        // caller, who has to release it.
        auto bits = iconBits(static_cast<unsigned>(entry->IconId));
        if (!bits) return E_FAIL;
        *pPicture = kf::com::createPicture(std::move(*bits), PICTYPE_ICON).detach();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("FolderCopy::GetLinkPresentation");
    }
}

HRESULT CFolderCopy::ShowContextMenu(ULONG, IUnknown*, ULONG, ULONG*) { return E_NOTIMPL; }

HRESULT CFolderCopy::GetPropertiesGUID(GUID* guid)
{
    if (!guid) return E_POINTER;
    *guid = PropertiesClsid;
    return S_OK;
}

HRESULT CFolderCopy::StartTransfer(IUnknown*) { return E_NOTIMPL; }

HRESULT CFolderCopy::ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG, ULONG* specialhandling)
{
    StorageLinkEntry* entry = entryOf(linkid);
    if (!entry) return E_INVALIDARG;
    // A caller that passes no flags gets the default here, and the result flags are then not
    // reported back.
    ULONG special = specialhandling ? *specialhandling : SH_TRANSFER_IN;
    HRESULT hr = E_FAIL;
    try {
        JobLogName = Log->StartJob(kLinkName, kLinkName, "", "");
        hr = TransferToStorage(*entry, pUnk, special);
    } catch (...) {
        hr = kf::core::hresultFromCurrentException("FolderCopy::ExecuteTransfer");
    }
    // Only S_OK counts as success; another success code would be logged as a failure too. The
    // caller's flags change only in this branch.
    if (hr == S_OK) {
        Log->WriteResult(JobLogName, true, MovedCount, "The transfer has completed successfully.");
        if (specialhandling) *specialhandling = special;
    } else {
        Log->WriteResult(JobLogName, false, MovedCount, "The transfer has failed. See the log for more details.");
        kf::agents::LaunchLogBrowser("Links/LogBrowser");
    }
    return hr;
}

void CFolderCopy::applyOverlay(ILinkManagement& management, StorageLinkEntry& entry)
{
    LONG type = 0;
    BSTR profile;
    // The overlay applies only to context type 1. Here and in the exits below the destination
    // simply keeps its own settings and the transfer goes on.
    if (management.GetInvokeContext(&type, &profile) != S_OK || type != 1) return;
    ComPtr<IKeyfoldConfig> config;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, config.putVoid())) || !config)
        return;
    BSTR path;
    if (FAILED(config->GetLinkCustomProfile(&path))) return;
    ReadStorageSettings(entry, path + "\\" + profile);
}

HRESULT CFolderCopy::TransferToStorage(StorageLinkEntry& entry, IUnknown* pUnk, ULONG& special)
{
    ComPtr<ILinkManagement> management;
    if (!pUnk || FAILED(pUnk->QueryInterface(ILinkManagement::iid, management.putVoid())) || !management) return E_FAIL;
    if (!Log) return E_FAIL;
    // Has to come before the transfer object prepares its destination, or the folder would be
    // worked out from the settings without the profile.
    applyOverlay(*management, entry);

    FolderTransfer transfer(*Log, JobLogName, entry, MovedCount);
    std::string destination = transfer.prepareDestination();

    // Without a document list nothing can be delivered: answering success would have the scan process
    // believe the files are in the folder.
    LONG session = 0;
    if (FAILED(management->StartDocumentEnum(&session)) || session == 0) {
        transfer.log("The list of documents could not be read; nothing was transferred.");
        return E_FAIL;
    }
    std::vector<std::string> documents;
    // The first failing call ends the list. An empty list is not an error here and still goes to
    // deliver.
    for (BSTR path; SUCCEEDED(management->GetNextDocument(&session, &path));) documents.push_back(path);

    // The flags go into deliver and come back through this copy. They are passed on even after a
    // failure, but ExecuteTransfer then does not hand them to its caller.
    DWORD word = special;
    const HRESULT hr = transfer.deliver(std::move(destination), documents, word);
    special = word;
    return hr;
}

HRESULT CFolderCopy::GetVersion(ULONG* version)
{
    if (!version) return E_POINTER;
    *version = kf::link::kLinkVersion;
    return S_OK;
}

HRESULT CFolderCopy::GetLinkType(ULONG* type)
{
    if (!type) return E_POINTER;
    // The remembered index is checked against the list, which may have been reloaded with fewer
    // entries since. Only the destination whose name equals string 1008, ignoring case, gets the
    // preferences flag; without a valid index the plain storage type is returned.
    const bool storage = CurrentEntry >= 0 && static_cast<std::size_t>(CurrentEntry) < Entries.size() &&
                         kf::core::equalsNoCase(Entries[static_cast<std::size_t>(CurrentEntry)].Name,
                                                kf::shared::LoadResourceString(1008));
    *type = storage ? (kf::link::kLinkTypeHasPreferences | kf::link::kLinkTypeStorage) : kf::link::kLinkTypeStorage;
    return S_OK;
}

HRESULT CFolderCopy::GetConfigurationGUID(GUID* guid)
{
    if (!guid) return E_POINTER;
    *guid = CLSID_ScanToFolderProps;
    return S_OK;
}

HRESULT CFolderCopy::GetLinkPreferences(const BSTR&, _KFPREFCONFIG*) { return E_NOTIMPL; }

} // namespace kf::links::storage
