#pragma once
// LinkCore: what every framework link answers on IPictavoLink, for LinkBase<Traits> to forward to. Ids
// run from 64000; a null out pointer answers E_POINTER before anything else, an id outside the table
// E_INVALIDARG. The broker calls it on one thread.
#include "interfaces/ILinkManagement.h"
#include "links/framework/LinkImpl.h"
#include "shared/LinkLog.h"

#include <memory>

namespace kf::links {

// The capability a flag property answers.
enum class LinkFlag { TiffG4, Jpeg, Gif, Html, Ascii, Rtl, AcceptAll, AcceptStack };

class LinkCore {
public:
    explicit LinkCore(LinkDescription description);

    HRESULT NativeExtensions(ULONG id, BSTR* extensions);
    HRESULT Flag(ULONG id, LONG* value, LinkFlag flag);
    HRESULT GetFirstLink(IUnknown* pUnk, ULONG* value);
    HRESULT GetNextLink(ULONG id, ULONG* next);
    HRESULT GetLinkName(ULONG id, BSTR* name);
    HRESULT GetLinkPresentation(ULONG id, IPicture** picture);
    HRESULT GetPropertiesGUID(GUID* guid);
    HRESULT GetConfigurationGUID(GUID* guid);
    HRESULT StartTransfer(IUnknown* pUnk);
    HRESULT ExecuteTransfer(ULONG id, IUnknown* pUnk);
    HRESULT GetLinkType(ULONG* type);
    HRESULT GetLinkPreferences(const BSTR& link, _KFPREFCONFIG* prefs);

    LinkImpl& impl() { return m_impl; }

private:
    std::optional<std::size_t> indexOf(ULONG id) const;
    // Defines the table and reads (create: also writes) the global settings; false without a table.
    bool LoadSettings(IUnknown* pUnk, bool create);
    // The transfer: configuration key, document list, job file, agent. Throws HResultError.
    HRESULT DoTransfer(std::size_t index, IUnknown* pUnk);
    // Hands the walked documents to the link's own transfer and takes back its count.
    HRESULT RunOwnTransfer(std::size_t index, ILinkManagement& management, JobFileContent content);
    // The key of the invocation's link profile, or empty when it has none. Throws HResultError
    // (E_INVALIDARG) for a profile that is not one key name.
    static std::string configurationKey(ILinkManagement& management);

    LinkImpl m_impl;
    std::unique_ptr<kf::agents::LinkLog> m_log; // older variant only
    std::string m_jobLogName;
    int m_fileCount = 0;
};

} // namespace kf::links
