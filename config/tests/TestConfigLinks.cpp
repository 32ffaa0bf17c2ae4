// Two link components whose links have per-configuration pages, for the configuration editor's tests:
// both name the same page class, and both answer link preferences that the test writes into
// HKEY_CURRENT_USER "Software\KeyfoldTests\LinkPreferences" (DWORDs DataType, X, Y, Width, Height;
// without the key a link has no preferences).
#include "interfaces/IPictavoLink.h"
#include "platform/com/ComObject.h"
#include "platform/com/Module.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyPageBase.h"

namespace {

// The three ids must stay distinct: the first two each select one instantiation of the link class
// below, and the third is the page that both of them name.
constexpr CLSID kFirstLinks = makeGuid("B0000000-0000-0000-0000-000000000001");
constexpr CLSID kSecondLinks = makeGuid("B0000000-0000-0000-0000-000000000002");
constexpr CLSID kConfigurationPage = makeGuid("B0000000-0000-0000-0000-000000000010");

// N is not read in the body. It only makes CConfigLinks<1> and CConfigLinks<2> separate types,
// each with its own createInstance for the class table, so both components answer alike.
template <int N> class CConfigLinks final : public kf::com::ComObject<CConfigLinks<N>, IPictavoLink> {
public:
    HRESULT get_NativeExtensions(ULONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Image_TIFF_G4(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Image_JPEG(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Image_GIF(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Text_HTML(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Text_ASCII(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Text_RTL(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_AcceptAll(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_AcceptStack(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT GetFirstLink(IUnknown*, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetNextLink(ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetLinkName(ULONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetLinkPresentation(ULONG, IPicture**) override { return E_NOTIMPL; }
    HRESULT ShowContextMenu(ULONG, IUnknown*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetPropertiesGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT StartTransfer(IUnknown*) override { return E_NOTIMPL; }
    HRESULT ExecuteTransfer(ULONG, IUnknown*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetVersion(ULONG* version) override
    {
        *version = 0x10000;
        return S_OK;
    }
    HRESULT GetLinkType(ULONG*) override { return E_NOTIMPL; }
    // Both instantiations give the same id, so an editor that handles pages by class id meets one
    // page class for two components. The id has its own row in kClasses, which lets this module
    // create the page as well.
    HRESULT GetConfigurationGUID(GUID* guid) override
    {
        *guid = kConfigurationPage;
        return S_OK;
    }
    // The key is opened anew on each call, so a test can change the values between two calls on
    // the same object.
    HRESULT GetLinkPreferences(const BSTR& link, _KFPREFCONFIG* prefs) override
    {
        const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, "Software\\KeyfoldTests\\LinkPreferences");
        // The emptiness test must come before front() and back(), which need at least one
        // character. A link counts only when wrapped in braces: "{A}" passes, "A" gives E_FAIL. On
        // failure prefs is left untouched.
        if (!key || link.empty() || link.front() != '{' || link.back() != '}') return E_FAIL;
        // A value missing from an existing key reads as 0 instead of failing the call. The cast to
        // LONG lets a test pass negative numbers: a stored 0xFFFFFFFF arrives as -1.
        const auto number = [&](const char* name) { return static_cast<LONG>(key->readDword(name).value_or(0)); };
        // The number is cast without a range check, so a test can also hand over a mode that the
        // enumeration does not name.
        prefs->PrefDataType = static_cast<_KFPREFMODE>(number("DataType"));
        prefs->PrefXresolution = number("X");
        prefs->PrefYresolution = number("Y");
        prefs->PrefPageWidth = number("Width");
        prefs->PrefPageHeight = number("Height");
        return S_OK;
    }
};

// The page has no controls; its size and the child style are enough for a sheet to host it.
kf::ui::DialogTemplate pageTemplate()
{
    kf::ui::DialogTemplate t;
    t.cx = 160;
    t.cy = 40;
    t.style = kf::ui::kChild;
    return t;
}

class CConfigurationPage final : public kf::ui::PropertyPageBase<CConfigurationPage> {
public:
    CConfigurationPage() : PropertyPageBase(pageTemplate(), kf::ui::PageResources{1, 0, 0, 0}) {}

protected:
    // Id 1 matches the first number of the PageResources passed to the constructor, so the two
    // must change together. Other ids give an empty string.
    std::string pageString(unsigned id) const override { return id == 1 ? "Destination" : std::string(); }
};

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = kFirstLinks, .description = "First test links", .threadingModel = "Apartment", .create = &CConfigLinks<1>::createInstance},
    {.clsid = kSecondLinks, .description = "Second test links", .threadingModel = "Apartment", .create = &CConfigLinks<2>::createInstance},
    {.clsid = kConfigurationPage, .description = "Destination", .threadingModel = "Apartment",
     .create = &CConfigurationPage::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
