#pragma once
// The e-mail link: the user's default mail program as a scan destination. Enumeration detects the
// desktop's default mail program and keeps it as a record below the link's settings key; a transfer moves
// the documents into the attachments folder, has bitmaps converted when the user asked for it, and starts
// MailSender, which opens a new message of the mail program with the files attached.
#include "interfaces/ILinkManagement.h"
#include "interfaces/IPictavoLink.h"
#include "links/email/MailClients.h"
#include "platform/com/ComObject.h"

#include <string>
#include <vector>

constexpr CLSID CLSID_PictavoEmail = makeGuid("EF68DFC3-9805-4BDA-B55E-25D286BC1ED7");
constexpr CLSID CLSID_PictavoEmailProps = makeGuid("7DC2D607-E225-4BDF-BFE5-629A0EDDCE46");
// The module's application id is our own: the module registers under the name "Email".
constexpr GUID APPID_Email = makeGuid("0D8E3B52-7F0C-4A66-9B3E-5A1C2E6F4D17");

namespace kf::links::email {

// Link positions are this base plus the record's index.
constexpr ULONG kFirstEmailLink = 0xAABB0000;
constexpr ULONG kEmailLinkType = 0xF004;
constexpr ULONG kEmailLinkVersion = 0x10000;
// Written into specialhandling by every transfer that got as far as the records.
constexpr ULONG kEmailSpecialHandling = 0x1000;
// The popup menu's commands.
constexpr int kCommandSendTo = 0x8000;
constexpr int kCommandProperties = 0x8001;
constexpr int kCommandLaunchClient = 0x8002;

class CPictavoEmail final : public kf::com::AggregatableComObject<CPictavoEmail, IPictavoLink> {
public:
    CPictavoEmail();

    HRESULT get_NativeExtensions(ULONG currentlink, BSTR* extensions) override;
    HRESULT get_Image_TIFF_G4(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Image_JPEG(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Image_GIF(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Text_HTML(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Text_ASCII(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Text_RTL(ULONG, LONG*) override { return E_NOTIMPL; }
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
    HRESULT GetConfigurationGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetLinkPreferences(const BSTR&, _KFPREFCONFIG*) override { return E_NOTIMPL; }

    // Detects (with detect) and reloads the records (see MailClients.h); E_UNEXPECTED without a link
    // manager behind pUnk, the container's failure as it is.
    HRESULT FindDefaultMailClient(IUnknown* pUnk, bool detect);
    const std::vector<MailClientEntry>& records() const { return Records; }

private:
    MailClientEntry* recordOf(ULONG linkid);
    HRESULT launchClient(IUnknown* pUnk);
    // The documents moved into the attachments folder and converted, in order.
    std::vector<std::string> gatherDocuments(ILinkManagement& management, LONG session);

    std::vector<MailClientEntry> Records;
    EmailOptions Options;
};

// The e-mail key of a link manager: its settings container followed by "\eMail"; empty on failure, with
// the failure in hr.
std::string emailKeyOf(ILinkManagement& management, HRESULT* hr);

} // namespace kf::links::email
