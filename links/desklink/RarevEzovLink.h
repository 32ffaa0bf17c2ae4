#pragma once
// The desktop link: DeskLink, an outside document desktop, as one scan destination "Ridedi RarevEzov".
// Every GetFirstLink and ExecuteTransfer detects DeskLink from its registration (appending one entry and
// choosing the formats its version takes); ExecuteTransfer then files the job's documents into DeskLink
// (DeskLinkTransfer.h).
#include "interfaces/ILinkManagement.h"
#include "interfaces/IPictavoLink.h"
#include "links/desklink/DeskLinkTransfer.h"
#include "platform/com/ComObject.h"

#include <optional>
#include <string>
#include <vector>

constexpr CLSID CLSID_RarevEzovLink = makeGuid("95FF5FFB-9EAD-428B-9141-DBDD44D817B6");
constexpr CLSID CLSID_RarevEzovProps = makeGuid("0B578021-55F2-46B3-83A0-389B1C046D3F");
constexpr CLSID CLSID_RarevEzovConfig = makeGuid("44ED824E-69AC-498D-B5F2-FC1DB464C98C");
constexpr GUID APPID_DeskLink = makeGuid("CE70C37E-4BDD-4055-BC9D-C8DD569B81E1");

namespace kf::desklink {

constexpr ULONG kFirstRarevEzovLink = 0xFC00;
constexpr ULONG kRarevEzovLinkType = 0x1000F005;
constexpr const char* kInitialFormats = "BMP,JPG,TIF,PDF,SPDF";

// One detected DeskLink.
struct RarevEzovEntry {
    std::string Name;            // always kRarevEzovLinkName
    std::string ExecutablePath;  // DeskLink's program as its automation server is registered
};

// What detection found: the entry and the format list for its version.
struct Detection {
    RarevEzovEntry entry;
    std::string formats;
};
// Detects DeskLink for the broker behind management: creates the link key, reads DeskLink's
// registration and version, and writes the application record. Nothing when DeskLink is not registered
// (or its registration cannot be used) or the broker gives no container.
std::optional<Detection> detectRarevEzov(ILinkManagement& management);

class CRarevEzovLink final : public kf::com::AggregatableComObject<CRarevEzovLink, IPictavoLink> {
public:
    HRESULT get_NativeExtensions(ULONG currentlink, BSTR* extensions) override;
    HRESULT get_Image_TIFF_G4(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 1); }
    HRESULT get_Image_JPEG(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 1); }
    HRESULT get_Image_GIF(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 1); }
    HRESULT get_Text_HTML(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 0); }
    HRESULT get_Text_ASCII(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 0); }
    HRESULT get_Text_RTL(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 0); }
    HRESULT get_AcceptAll(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 0); }
    HRESULT get_AcceptStack(ULONG currentlink, LONG* pVal) override { return flag(currentlink, pVal, 1); }
    HRESULT GetFirstLink(IUnknown* pUnk, ULONG* value) override;
    HRESULT GetNextLink(ULONG currentlink, ULONG* nextlink) override;
    HRESULT GetLinkName(ULONG currentlink, BSTR* name) override;
    HRESULT GetLinkPresentation(ULONG currentlink, IPicture** pPicture) override;
    HRESULT ShowContextMenu(ULONG, IUnknown*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetPropertiesGUID(GUID* guid) override;
    HRESULT StartTransfer(IUnknown* pUnk) override;
    HRESULT ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG hwnd, ULONG* specialhandling) override;
    HRESULT GetVersion(ULONG* version) override;
    HRESULT GetLinkType(ULONG* type) override;
    HRESULT GetConfigurationGUID(GUID* guid) override;
    HRESULT GetLinkPreferences(const BSTR&, _KFPREFCONFIG*) override { return E_NOTIMPL; }

    // The waits and the clock of the transfers of this object; tests shorten the waits and fix the day.
    void setTransferOptions(TransferOptions options) { m_options = std::move(options); }
    const std::vector<RarevEzovEntry>& entries() const { return m_entries; }

private:
    const RarevEzovEntry* entryOf(ULONG linkid) const;
    HRESULT flag(ULONG linkid, LONG* value, LONG answer) const;
    bool detect(IUnknown* pUnk);

    std::vector<RarevEzovEntry> m_entries;
    std::string m_formats = kInitialFormats;
    TransferOptions m_options;
};

} // namespace kf::desklink
