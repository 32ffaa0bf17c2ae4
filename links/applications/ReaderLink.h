#pragma once
// The PDF application link: the newest registered Acrobat Reader and Adobe Acrobat, then the desktop's PDF readers
// (its default reader first), as scan destinations.
// Every enumeration and every transfer looks for them again and stores what it finds below the
// link's settings key; a transfer starts the program once per document.
#include "interfaces/ILinkManagement.h"
#include "interfaces/IPictavoLink.h"
#include "links/applications/ReaderLinkApps.h"
#include "platform/com/ComObject.h"

#include <string>
#include <vector>

constexpr CLSID CLSID_PDFlink = makeGuid("283A93C0-9CA9-42E1-B7D9-045ED5A9E50F");
// The module's application id is our own: the module registers under the name "ReaderLink".
constexpr GUID APPID_ReaderLink = makeGuid("2FDF5419-9B38-4D62-8556-B0B2EDFFCA56");

namespace kf::applications {

// Link positions are this base plus the record's index.
constexpr ULONG kFirstPdfLink = 0xFE00;
constexpr ULONG kPdfLinkType = 0xF006;
constexpr ULONG kPdfLinkVersion = 0x10000;

class CPDFlink final : public kf::com::AggregatableComObject<CPDFlink, IPictavoLink> {
public:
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

    // Appends the registered applications and stores them; whether any record is held.
    bool BuildPdfAppList(IUnknown* pUnk);
    // Starts the record's program once per document, [program, document]: S_OK, the document walk's
    // failure, or the error of the first start that failed (the other documents are still started).
    HRESULT LaunchPdfApp(std::size_t index, IUnknown* pUnk);

    const std::vector<PdfAppRecord>& records() const { return m_records; }

private:
    const PdfAppRecord* recordOf(ULONG linkid) const;
    HRESULT formatFlag(ULONG currentlink, const char* format, LONG* pVal) const;

    std::string m_formats = "PDF,SPDF,IPDF";
    std::vector<PdfAppRecord> m_records;
};

} // namespace kf::applications
