#pragma once
// The text application link: every configured text application (editors, word processors, spreadsheets,
// web browsers) as a destination of its own for the text of OCR jobs. One record per application below
// "\Text Documents" of the broker's settings container; the applications the desktop knows from the link's
// table are added at every enumeration. A transfer fetches each document as text through the broker's
// CopyText and starts the application with the files (see TextHandoff.h).
#include "interfaces/ILinkManagement.h"
#include "interfaces/IPictavoLink.h"
#include "links/applications/KnownApplications.h"
#include "platform/com/ComObject.h"

#include <span>
#include <string>
#include <vector>

namespace kf::applications {

constexpr CLSID CLSID_DocumentLink = makeGuid("1716422A-83B7-4D57-9BCD-935E8501F74D");
constexpr ULONG kFirstDocumentLink = 0xAAAA0000;
constexpr ULONG kDocumentLinkType = 0xF002;
constexpr ULONG kDocumentLinkVersion = 0x10000;
// The link's key below the broker's settings container.
constexpr const char* kTextDocumentsSubkey = "\\Text Documents";
// The popup menu's commands.
constexpr int kDocumentCommandSendTo = 32768;
constexpr int kDocumentCommandProperties = 32769;

// The text applications the link finds by their desktop entries.
std::span<const KnownApplication> knownTextApplications();

// A record as the link holds it.
struct TextRecord {
    std::string ExecutablePath;
    std::string SupportedFormats;
    std::string InvokeThroughServer;
    std::string InvokeParameters;
    DWORD SupportStacks = 0;
    DWORD PresentationID = 0;
    DWORD SimpleInvoke = 0;
    DWORD CustomLink = 0;
    std::string Name;
    ComPtr<IPicture> picture;
};

class CDocumentLink final : public kf::com::AggregatableComObject<CDocumentLink, IPictavoLink> {
public:
    CDocumentLink();

    HRESULT get_NativeExtensions(ULONG currentlink, BSTR* extensions) override;
    HRESULT get_Image_TIFF_G4(ULONG currentlink, LONG* flag) override;
    HRESULT get_Image_JPEG(ULONG currentlink, LONG* flag) override;
    HRESULT get_Image_GIF(ULONG currentlink, LONG* flag) override;
    HRESULT get_Text_HTML(ULONG currentlink, LONG* flag) override;
    HRESULT get_Text_ASCII(ULONG currentlink, LONG* flag) override;
    HRESULT get_Text_RTL(ULONG currentlink, LONG* flag) override; // "RTF" in SupportedFormats
    HRESULT get_AcceptAll(ULONG currentlink, LONG* flag) override;
    HRESULT get_AcceptStack(ULONG currentlink, LONG* flag) override;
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
    HRESULT GetConfigurationGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetLinkPreferences(const BSTR&, _KFPREFCONFIG*) override { return E_NOTIMPL; }

    // Reads the records (and first writes the two options when they are missing); with detect, adds the
    // installed applications of the table first. E_UNEXPECTED without a link manager behind pUnk, the
    // container's failure as it is; S_OK with the records as they were when the key cannot be had.
    HRESULT LoadApplications(IUnknown* pUnk, bool detect);
    const std::vector<TextRecord>& records() const { return m_records; }

private:
    TextRecord* recordOf(ULONG linkid);
    HRESULT formatFlag(ULONG currentlink, std::string_view format, LONG* flag);
    void loadOptions(const std::string& key);

    std::vector<TextRecord> m_records;
    bool m_sendEmptyFile = false;
    bool m_showMessages = false;
};

} // namespace kf::applications
