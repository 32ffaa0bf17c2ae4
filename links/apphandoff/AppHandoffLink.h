/*
 * Describes the link to the framework at compile time and wraps the framework's core in a COM
 * object. AppHandoffTraits holds the names, ids, texts and the transfer function; the constructor
 * turns them into m_core, which answers most interface calls directly. GetFirstLink and
 * GetLinkPresentation add to the core's answer and share m_settings: the walk loads it, the
 * picture call reads its program path. A picture asked for before any walk is therefore chosen
 * from default settings.
 */
#pragma once
// The send-to-application link, "Send To Application": an older-variant framework link that starts the
// program the user picked with the job's files, or with a job file that lists them (HandoffTransfer.h).
// Its global key gets the default value "Global" at the broker's walk; its picture is the program's icon.
#include "links/apphandoff/HandoffSettings.h"
#include "links/apphandoff/HandoffTransfer.h"
#include "links/framework/LinkBase.h"

namespace kf::apphandoff {

// Clients and registrations find the classes by these ids, so they must stay as they are and
// differ from each other. The module's class table and the traits use the same constants.
constexpr CLSID CLSID_AppHandoff = makeGuid("4481AF30-BB1B-4B7D-ABF2-ABE43741BEDB");
constexpr CLSID CLSID_AppHandoffProperty = makeGuid("AFBBF08B-4137-4C33-BE8E-B0D848062ABB");
constexpr CLSID CLSID_AppHandoffConfiguration = makeGuid("2C84F71C-09FE-4D2B-8B1F-91C0F912CFCE");
// Shared by the link's constructor, the pages' string table and the pages' fallback picture, so it
// has to match the name the resources are stored under.
constexpr const char* kResourceModule = "AppHandoff";
// Used twice: as the link's own picture in the traits, and by HandoffPage::updateIcon when the
// chosen program has no icon.
constexpr unsigned kLinkPicture = 201;

// Used as a type, without an instance: describeLink takes it as a template argument, and the
// module table reads its ids and names as constants.
struct AppHandoffTraits {
    static constexpr const char* name = "Send To Application";
    // Comma-separated, without dots or blanks; a new format has to be added in the same form.
    static constexpr const char* extensions = "BMP,TIF,GIF,PNG,JPG,JP2,TXT,DOC,CSV,PDF,SPDF,IPDF,XLS,RTF,HTML";
    // The pages append the same constant to the broker's container, which lets the link and its
    // pages meet in one key.
    static constexpr const char* subkey = kSettingsSubkey;
    static constexpr const char* agent = "";
    static constexpr const char* jobFilePrefix = "kf_";
    static constexpr auto jobFileLayout = kf::links::JobFileLayout::Application;
    static constexpr const char* resourceModule = kResourceModule;
    static constexpr unsigned icon = kLinkPicture;
    static constexpr unsigned agentNotFoundText = 0;
    static constexpr unsigned agentNotFoundCaption = 0;
    static constexpr ULONG typeFlags = 0x1000F005;
    // Both page ids must also stand in the module's class table, or the page cannot be created
    // from the id given out here.
    static constexpr CLSID propertiesPage = CLSID_AppHandoffProperty;
    static constexpr CLSID configurationPage = CLSID_AppHandoffConfiguration;
    static constexpr auto variant = kf::links::LinkVariant::Older;
    static constexpr const char* logHelperText = "Keyfold 4.6 Link Properties";
    static constexpr const char* successText = "The scanned document(s) was/were sent to the application successfully.";
    static constexpr const char* failureText =
        "The scanned document(s) failed to be sent to the application. See the log for more details.";
    // The result of handOff goes back unchanged, so its HRESULT is the outcome of the transfer.
    static HRESULT transfer(kf::links::LinkTransfer& t) { return handOff(t); }
    static constexpr CLSID clsid = CLSID_AppHandoff;
    static constexpr GUID appId = makeGuid("9882B421-ACB6-4342-B15E-445EBDC1027F");
    static constexpr const char* appName = "AppHandoff";
    static constexpr const char* progId = "TrvKF4.AppHandoffWizard.1";
    static constexpr const char* versionIndependentProgId = "TrvKF4.AppHandoffWizard";
    static constexpr const char* description = "AppHandoffWizard Class";
};

// The link object: the framework's answers, except that the walk marks the global key "Global" and the
// picture is the chosen program's icon.
class AppHandoffLink final : public kf::com::AggregatableComObject<AppHandoffLink, IPictavoLink> {
public:
    AppHandoffLink();

    HRESULT get_NativeExtensions(ULONG id, BSTR* v) override { return m_core.NativeExtensions(id, v); }
    // The flag getters differ only in the LinkFlag they pass. The id and the result pointer go on
    // unchecked, so the answer to a bad one is the core's.
    HRESULT get_Image_TIFF_G4(ULONG id, LONG* v) override { return m_core.Flag(id, v, kf::links::LinkFlag::TiffG4); }
    HRESULT get_Image_JPEG(ULONG id, LONG* v) override { return m_core.Flag(id, v, kf::links::LinkFlag::Jpeg); }
    HRESULT get_Image_GIF(ULONG id, LONG* v) override { return m_core.Flag(id, v, kf::links::LinkFlag::Gif); }
    HRESULT get_Text_HTML(ULONG id, LONG* v) override { return m_core.Flag(id, v, kf::links::LinkFlag::Html); }
    HRESULT get_Text_ASCII(ULONG id, LONG* v) override { return m_core.Flag(id, v, kf::links::LinkFlag::Ascii); }
    HRESULT get_Text_RTL(ULONG id, LONG* v) override { return m_core.Flag(id, v, kf::links::LinkFlag::Rtl); }
    HRESULT get_AcceptAll(ULONG id, LONG* v) override { return m_core.Flag(id, v, kf::links::LinkFlag::AcceptAll); }
    HRESULT get_AcceptStack(ULONG id, LONG* v) override { return m_core.Flag(id, v, kf::links::LinkFlag::AcceptStack); }
    // Takes the path of the global key from the core, writes the mark if it is missing or
    // different, then reads the key into a fresh m_settings. A registry error is only logged and
    // the core's answer is still returned, so it does not hide the link. A null result pointer
    // gives E_POINTER before anything is touched.
    HRESULT GetFirstLink(IUnknown* pUnk, ULONG* value) override;
    HRESULT GetNextLink(ULONG id, ULONG* next) override { return m_core.GetNextLink(id, next); }
    HRESULT GetLinkName(ULONG id, BSTR* name) override { return m_core.GetLinkName(id, name); }
    // Asks the core first. Success and E_FAIL both go on to look for the program's icon, while any
    // other failure is returned at once. An icon that is found replaces the core's picture, which
    // is released before, and turns the result into S_OK; without one the core's result stands.
    // This relies on the core having set *picture, to null if need be, when it answers E_FAIL.
    HRESULT GetLinkPresentation(ULONG id, IPicture** picture) override;
    HRESULT ShowContextMenu(ULONG, IUnknown*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetPropertiesGUID(GUID* guid) override { return m_core.GetPropertiesGUID(guid); }
    HRESULT StartTransfer(IUnknown* pUnk) override { return m_core.StartTransfer(pUnk); }
    HRESULT ExecuteTransfer(ULONG id, IUnknown* pUnk, ULONG, ULONG*) override { return m_core.ExecuteTransfer(id, pUnk); }
    HRESULT GetVersion(ULONG* version) override
    {
        if (!version) return E_POINTER;
        *version = kf::link::kLinkVersion;
        return S_OK;
    }
    HRESULT GetLinkType(ULONG* type) override { return m_core.GetLinkType(type); }
    HRESULT GetConfigurationGUID(GUID* guid) override { return m_core.GetConfigurationGUID(guid); }
    HRESULT GetLinkPreferences(const BSTR& link, _KFPREFCONFIG* prefs) override { return m_core.GetLinkPreferences(link, prefs); }

private:
    kf::links::LinkCore m_core;
    HandoffSettings m_settings; // as the walk read them from the global key, for the picture
};

} // namespace kf::apphandoff
