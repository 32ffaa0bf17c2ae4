#pragma once
// The business-card link: Presto! BizCard as a scan destination. Enumeration finds the program in
// NewSoft's registration and keeps a record of it below the link's settings key; a transfer makes sure
// the program runs and hands it the single pages in one start and each card (front and back) in a start
// of its own.
#include "interfaces/ILinkManagement.h"
#include "interfaces/IPictavoLink.h"
#include "links/applications/CardLinkRegistration.h"
#include "links/applications/CardLinkStarter.h"
#include "platform/com/ComObject.h"

#include <memory>
#include <string>
#include <vector>

constexpr CLSID CLSID_PrestoLink = makeGuid("296C39B9-FED1-4C39-8AE2-1A35F550621C");
// The module's application id is our own: the module registers under the name "CardLink".
constexpr GUID APPID_CardLink = makeGuid("9240A311-3437-457C-A7D6-B56567C5DB68");

namespace kf::applications {

// Link positions are this base plus the record's index.
constexpr ULONG kFirstCardLink = 0xFF00;
constexpr ULONG kCardLinkType = 0xF005;
constexpr ULONG kCardLinkVersion = 0x10000;

class CPrestoLink final : public kf::com::AggregatableComObject<CPrestoLink, IPictavoLink> {
public:
    CPrestoLink();

    HRESULT get_NativeExtensions(ULONG currentlink, BSTR* extensions) override;
    HRESULT get_Image_TIFF_G4(ULONG currentlink, LONG* pVal) override { return formatFlag(currentlink, "TIF", pVal); }
    HRESULT get_Image_JPEG(ULONG currentlink, LONG* pVal) override { return formatFlag(currentlink, "JPG", pVal); }
    HRESULT get_Image_GIF(ULONG currentlink, LONG* pVal) override { return formatFlag(currentlink, "GIF", pVal); }
    HRESULT get_Text_HTML(ULONG currentlink, LONG* pVal) override { return formatFlag(currentlink, "HTML", pVal); }
    HRESULT get_Text_ASCII(ULONG currentlink, LONG* pVal) override { return formatFlag(currentlink, "TXT", pVal); }
    HRESULT get_Text_RTL(ULONG currentlink, LONG* pVal) override { return formatFlag(currentlink, "RTL", pVal); }
    HRESULT get_AcceptAll(ULONG currentlink, LONG* pVal) override;
    HRESULT get_AcceptStack(ULONG currentlink, LONG* pVal) override;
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
    HRESULT GetConfigurationGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetLinkPreferences(const BSTR&, _KFPREFCONFIG*) override { return E_NOTIMPL; }

    // Finds the registered program, stores its record and appends it; whether any record is held.
    bool ReadCardAppRegistration(IUnknown* pUnk);
    // Appends the stored records; whether any record is held.
    bool LoadCardAppRecords(IUnknown* pUnk);
    // Hands the job's pages to the record's program: S_OK, the document walk's failure, or the error of
    // the first start that failed (the later starts are still made).
    HRESULT SendPagesToCardApp(std::size_t index, IUnknown* pUnk);

    const std::vector<CardAppRecord>& records() const { return m_records; }
    // The waits of transfers; the clock's unless a test puts its own in.
    void setSleeper(std::shared_ptr<Sleeper> sleeper) { m_sleeper = std::move(sleeper); }

private:
    const CardAppRecord* recordOf(ULONG linkid) const;
    HRESULT formatFlag(ULONG currentlink, const char* format, LONG* pVal) const;

    std::string m_formats = "BMP";
    std::vector<CardAppRecord> m_records;
    std::shared_ptr<Sleeper> m_sleeper;
};

} // namespace kf::applications
