#pragma once
// IPictavoLink: the interface of a link component. A component offers one or more links (destinations of
// a scan job), each known inside the component by a 32-bit link id of its own choosing. The link broker
// lists the links, keeps their icons, and hands a job's documents to one of them. The slot order is part
// of the interface.
//
// Every method answers an HRESULT; a null out pointer answers E_POINTER, an id that is not one of the
// component's own answers E_INVALIDARG. pUnk is the broker's IUnknown: the component queries it for
// ILinkManagement while the call runs.
#include "platform/com/Picture.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

#include <cstdint>

// The image kind a link prefers.
enum _KFPREFMODE : std::int32_t {
    KFPREFMODE_BITONAL = 1,
    KFPREFMODE_GREY = 2,
    KFPREFMODE_COLOR = 4,
};

// The scan settings a link prefers (GetLinkPreferences).
struct _KFPREFCONFIG {
    _KFPREFMODE PrefDataType;
    LONG PrefXresolution; // dots per inch
    LONG PrefYresolution;
    LONG PrefPageWidth;   // thousandths of an inch
    LONG PrefPageHeight;
};
static_assert(sizeof(_KFPREFCONFIG) == 20);

struct IPictavoLink : IUnknown {
    static constexpr IID iid = makeGuid("8EAE3A3E-41A0-4EBF-A404-ABA54A072880");

    // The file formats the link accepts: comma-separated output format names ("PDF,SPDF,IPDF").
    virtual HRESULT get_NativeExtensions(ULONG currentlink, BSTR* extensions) = 0;
    // Capabilities of one link: non-zero when the link takes that kind of file (or stack of files).
    virtual HRESULT get_Image_TIFF_G4(ULONG currentlink, LONG* pVal) = 0;
    virtual HRESULT get_Image_JPEG(ULONG currentlink, LONG* pVal) = 0;
    virtual HRESULT get_Image_GIF(ULONG currentlink, LONG* pVal) = 0;
    virtual HRESULT get_Text_HTML(ULONG currentlink, LONG* pVal) = 0;
    virtual HRESULT get_Text_ASCII(ULONG currentlink, LONG* pVal) = 0;
    virtual HRESULT get_Text_RTL(ULONG currentlink, LONG* pVal) = 0;
    virtual HRESULT get_AcceptAll(ULONG currentlink, LONG* pVal) = 0;
    virtual HRESULT get_AcceptStack(ULONG currentlink, LONG* pVal) = 0;
    // Loads the component's link table and settings; answers the id of its first link.
    virtual HRESULT GetFirstLink(IUnknown* pUnk, ULONG* value) = 0;
    // The id after currentlink; the list ends when nextlink equals currentlink or the call fails.
    virtual HRESULT GetNextLink(ULONG currentlink, ULONG* nextlink) = 0;
    virtual HRESULT GetLinkName(ULONG currentlink, BSTR* name) = 0;
    // The link's icon picture (PICTYPE_ICON); the caller owns the reference.
    virtual HRESULT GetLinkPresentation(ULONG currentlink, IPicture** pPicture) = 0;
    // Components without a menu answer E_NOTIMPL.
    virtual HRESULT ShowContextMenu(ULONG selecteditemsCount, IUnknown* pUnk, ULONG hwnd, ULONG* specialhandling) = 0;
    // Class id of the link's properties page; E_NOTIMPL (guid untouched) when it has none.
    virtual HRESULT GetPropertiesGUID(GUID* guid) = 0;
    // Forwarded by components to ILinkManagement::BeginTransfer(0).
    virtual HRESULT StartTransfer(IUnknown* pUnk) = 0;
    // Delivers the broker's document list to link linkid. specialhandling comes in as 0x10000000; on
    // return its low 16 bits may ask the broker for more (SH_BURN_TO_CD).
    virtual HRESULT ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG hwnd, ULONG* specialhandling) = 0;
    // Components answer 0x10000.
    virtual HRESULT GetVersion(ULONG* version) = 0;
    // The type word of the link last asked about: low 28 bits the destination kind (LinkTypes below),
    // bit 28 (kLinkTypeHasPreferences) when the link answers GetLinkPreferences.
    virtual HRESULT GetLinkType(ULONG* type) = 0;
    // Class id of the component's per-configuration page.
    virtual HRESULT GetConfigurationGUID(GUID* guid) = 0;
    // The preferred scan settings of the named link; E_NOTIMPL without bit 28 in the type word.
    virtual HRESULT GetLinkPreferences(const BSTR& link, _KFPREFCONFIG* prefs) = 0;

protected:
    ~IPictavoLink() = default;
};
constexpr IID IID_IPictavoLink = IPictavoLink::iid;

// The component category every link component registers in.
constexpr CATID CATID_KeyfoldLink = makeGuid("9943682D-E5EE-4BEB-A82D-E19DADFCAC62");

// What the broker passes into ExecuteTransfer as special handling.
constexpr ULONG SH_TRANSFER_IN = 0x10000000;
// Low 16 bits of the special handling: burn the delivered files to CD.
constexpr ULONG SH_BURN_TO_CD = 0x1003;
// Low 16 bits answered by the e-mail component; the broker does nothing on it.
constexpr ULONG SH_MAIL_SENT = 0x1000;

namespace kf::link {

// Destination kinds: the low 28 bits of the type word.
constexpr ULONG kLinkTypeImage = 0xF001;
constexpr ULONG kLinkTypeText = 0xF002;
constexpr ULONG kLinkTypeEmail = 0xF004;
constexpr ULONG kLinkTypeApplication = 0xF005;
constexpr ULONG kLinkTypePdf = 0xF006;
constexpr ULONG kLinkTypePrinter = 0xF007;
constexpr ULONG kLinkTypeFax = 0xF008;
constexpr ULONG kLinkTypeStorage = 0xF009;
// Bit 28 of the type word: the link answers GetLinkPreferences.
constexpr ULONG kLinkTypeHasPreferences = 0x10000000;
constexpr ULONG kLinkTypeMask = 0x0FFFFFFF;

// LinkFlags: the broker's summary of one link's answers.
constexpr std::uint32_t kFlagAcceptStack = 0x1;
constexpr std::uint32_t kFlagAcceptAll = 0x2;
constexpr std::uint32_t kFlagImageJpeg = 0x4;
constexpr std::uint32_t kFlagImageTiffG4 = 0x8;
constexpr std::uint32_t kFlagTextHtml = 0x10;
constexpr std::uint32_t kFlagTextAscii = 0x20;
constexpr std::uint32_t kFlagTextRtl = 0x40;
constexpr std::uint32_t kFlagImageGif = 0x80;
constexpr std::uint32_t kFlagNativeExtensions = 0x100;
constexpr std::uint32_t kFlagHasPreferences = 0x10000;
constexpr std::uint32_t kFlagHasPropertiesPage = 0x20000;

// The version components answer from GetVersion.
constexpr ULONG kLinkVersion = 0x10000;

} // namespace kf::link
