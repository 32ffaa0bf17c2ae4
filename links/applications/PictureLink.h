#pragma once
// The image application link: every image application the user has (or that the link finds installed by
// its desktop entry) as a scan destination of its own. Each application is a record below the link's
// settings key; a transfer starts the application with the job's files, bitmaps converted first when the
// user asked for it.
#include "interfaces/ILinkManagement.h"
#include "interfaces/IPictavoLink.h"
#include "links/applications/AppListIds.h"
#include "links/applications/ApplicationRecords.h"
#include "links/applications/PictureHandoff.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/ui/Menu.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

constexpr CLSID CLSID_PictavoLink = makeGuid("E23F42FF-F9AD-4E18-B055-1CE57681F592");
// The module's application id is our own: the module registers under the name "PictureLink".
constexpr GUID APPID_PictureLink = makeGuid("6B1F0C2E-4A7D-4E19-9C35-2D8E7A1B5F60");

namespace kf::applications {

// Link positions are this base plus the record's index.
constexpr ULONG kFirstApplicationLink = 0xAAAA0000;
constexpr ULONG kPictureLinkType = 0xF001;
constexpr ULONG kPictureLinkVersion = 0x10000;
// Menu resource 202 and the commands of its popup.
constexpr int kPictureLinkMenu = 202;
constexpr int kCommandSendTo = 32768;
constexpr int kCommandProperties = 32769;

// Menu resource 202: one popup with "Send To" and "Properties".
kf::ui::MenuTemplate pictureLinkMenu();

class CPictavoLink final : public kf::com::AggregatableComObject<CPictavoLink, IPictavoLink> {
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
    HRESULT ShowContextMenu(ULONG selecteditemsCount, IUnknown* pUnk, ULONG hwnd, ULONG* specialhandling) override;
    HRESULT GetPropertiesGUID(GUID* guid) override;
    HRESULT StartTransfer(IUnknown* pUnk) override;
    HRESULT ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG hwnd, ULONG* specialhandling) override;
    HRESULT GetVersion(ULONG* version) override;
    HRESULT GetLinkType(ULONG* type) override;
    HRESULT GetConfigurationGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetLinkPreferences(const BSTR&, _KFPREFCONFIG*) override { return S_OK; }

    // Reads the records of the link manager behind pUnk, with detection first when detect is set.
    // E_UNEXPECTED without a link manager, the container's failure as it is.
    HRESULT LoadApplications(IUnknown* pUnk, bool detect);
    // Reads UseScreenDpi and ConvertToJpeg of the manager's settings key.
    void LoadLinkOptions(ILinkManagement& management);
    const std::vector<ApplicationRecord>& records() const { return m_records; }

private:
    const ApplicationRecord* recordOf(ULONG position) const;
    HRESULT formatFlag(ULONG currentlink, const char* format, LONG* pVal) const;
    HRESULT showProperties(IUnknown* pUnk);
    // Hands the job's documents to the record's application; the first start's failure, else S_OK.
    HRESULT handOver(ILinkManagement& management, const ApplicationRecord& record);
    // The job's documents, bitmaps converted as the options say.
    std::vector<std::filesystem::path> gatherDocuments(ILinkManagement& management, LONG session);

    // A slot's icon, made once for the program it shows; a slot whose record now names another program
    // makes its icon anew.
    struct SlotIcon {
        std::string program;
        ComPtr<IPicture> picture;
    };

    std::vector<ApplicationRecord> m_records;
    std::array<SlotIcon, kMaxApplicationRecords> m_icons;
    BitmapOptions m_options;
};

// The link's settings key of a link manager: its settings container followed by "\Simple Images"; empty
// on failure, with the failure in hr.
std::string pictureSettingsKeyOf(ILinkManagement& management, HRESULT* hr);

} // namespace kf::applications
