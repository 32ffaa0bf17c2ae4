#pragma once
// LinkBase<Traits>: the link object of a framework link, made from a traits type that states the link:
//
//   struct SampleTraits {
//       static constexpr const char* name = "Sample";              // as the broker shows it
//       static constexpr const char* extensions = "PDF,TIF";       // native file types
//       static constexpr const char* subkey = "\\Sample";           // below the broker's container
//       static constexpr const char* agent = "SampleAgent";        // in <programs>/Links
//       static constexpr const char* jobFilePrefix = "kfSP_";
//       static constexpr auto jobFileLayout = kf::links::JobFileLayout::Upload;
//       static constexpr const char* resourceModule = "Sample";     // string table and pictures
//       static constexpr unsigned icon = 201;                       // 0: none
//       static constexpr unsigned agentNotFoundText = 1001, agentNotFoundCaption = 1002;
//       static constexpr ULONG typeFlags = 0x1000F009;
//       static constexpr CLSID propertiesPage = ..., configurationPage = ...;   // GUID_NULL: none
//       static constexpr auto variant = kf::links::LinkVariant::Current;
//       static constexpr const char* logHelperText = "", *successText = "", *failureText = "";  // older variant
//       static HRESULT transfer(kf::links::LinkTransfer&);          // optional: the link's own transfer
//                                                                    // in place of job file and agent
//       // registration
//       static constexpr CLSID clsid = ...; static constexpr GUID appId = ...;
//       static constexpr const char* appName = "Sample";
//       static constexpr const char* progId = "TrvKF4.SampleWizard.1";
//       static constexpr const char* versionIndependentProgId = "TrvKF4.SampleWizard";
//       static constexpr const char* description = "SampleWizard Class";
//   };
//   KF_COM_MODULE(kf::links::LinkModule<SampleTraits>::server)
//
// The object is apartment-threaded and may be aggregated; the broker makes a new one for every walk and
// every transfer.
#include "interfaces/IPictavoLink.h"
#include "links/framework/LinkCore.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComObject.h"
#include "shared/ResourceStrings.h"

namespace kf::links {

template <typename Traits> class LinkBase final : public kf::com::AggregatableComObject<LinkBase<Traits>, IPictavoLink> {
public:
    LinkBase() : m_core(describeLink<Traits>()) { kf::shared::SetResourceModule(Traits::resourceModule); }

    HRESULT get_NativeExtensions(ULONG id, BSTR* v) override { return m_core.NativeExtensions(id, v); }
    HRESULT get_Image_TIFF_G4(ULONG id, LONG* v) override { return m_core.Flag(id, v, LinkFlag::TiffG4); }
    HRESULT get_Image_JPEG(ULONG id, LONG* v) override { return m_core.Flag(id, v, LinkFlag::Jpeg); }
    HRESULT get_Image_GIF(ULONG id, LONG* v) override { return m_core.Flag(id, v, LinkFlag::Gif); }
    HRESULT get_Text_HTML(ULONG id, LONG* v) override { return m_core.Flag(id, v, LinkFlag::Html); }
    HRESULT get_Text_ASCII(ULONG id, LONG* v) override { return m_core.Flag(id, v, LinkFlag::Ascii); }
    HRESULT get_Text_RTL(ULONG id, LONG* v) override { return m_core.Flag(id, v, LinkFlag::Rtl); }
    HRESULT get_AcceptAll(ULONG id, LONG* v) override { return m_core.Flag(id, v, LinkFlag::AcceptAll); }
    HRESULT get_AcceptStack(ULONG id, LONG* v) override { return m_core.Flag(id, v, LinkFlag::AcceptStack); }
    HRESULT GetFirstLink(IUnknown* pUnk, ULONG* value) override { return m_core.GetFirstLink(pUnk, value); }
    HRESULT GetNextLink(ULONG id, ULONG* next) override { return m_core.GetNextLink(id, next); }
    HRESULT GetLinkName(ULONG id, BSTR* name) override { return m_core.GetLinkName(id, name); }
    HRESULT GetLinkPresentation(ULONG id, IPicture** picture) override { return m_core.GetLinkPresentation(id, picture); }
    HRESULT ShowContextMenu(ULONG, IUnknown*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetPropertiesGUID(GUID* guid) override { return m_core.GetPropertiesGUID(guid); }
    HRESULT StartTransfer(IUnknown* pUnk) override { return m_core.StartTransfer(pUnk); }
    // hwnd and specialhandling are neither read nor written.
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

    // For tests of the framework: the link's definition.
    LinkImpl& impl() { return m_core.impl(); }

private:
    LinkCore m_core;
};

// The class table of a module holding one framework link: its ProgIDs, description, "Apartment",
// CATID_KeyfoldLink and AppID.
template <typename Traits> struct LinkModule {
    static constexpr CATID categories[] = {CATID_KeyfoldLink};
    static constexpr kf::com::ClassEntry classes[] = {
        {.clsid = Traits::clsid, .progId = Traits::progId, .versionIndependentProgId = Traits::versionIndependentProgId,
         .description = Traits::description, .threadingModel = "Apartment", .categories = categories,
         .create = &LinkBase<Traits>::createInstance},
    };
    static constexpr kf::com::ServerTable server{.classes = classes, .appId = Traits::appId, .appName = Traits::appName};
};

} // namespace kf::links
