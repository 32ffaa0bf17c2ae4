#pragma once
// CLinkBroker: the link broker's object. Clients walk its link list, fill its document list and invoke a
// link through ILinkBroker; the link components it loads call back through ILinkManagement. Each object
// has its own list, stamps, documents and invocation context; it builds its list once, at the first call
// that needs it (a cache refresh walks the links anew for the cache only). Calls arrive one at a time on
// the thread that made the object.
#include "LinkEngine/LinkBroker/LinkList.h"
#include "interfaces/ILinkBroker.h"
#include "interfaces/ILinkManagement.h"
#include "platform/com/ClassFactory.h"

#include <string>
#include <vector>

namespace kf::link {

class CLinkBroker final : public kf::com::ComObject<CLinkBroker, ILinkBroker, ILinkManagement> {
public:
    // ILinkBroker
    HRESULT GetFirstLinkPosition(LONG* Position, LONG* Session) override;
    HRESULT GetNextLinkPosition(LONG* Position, LONG Session) override;
    HRESULT get_LinkType(LONG* type) override;
    HRESULT get_LinkName(BSTR* name) override;
    HRESULT get_LinkIcon(OLE_HANDLE* icon) override;
    HRESULT get_LinkSignature(BSTR* signature) override;
    HRESULT StartDocumentList(LONG* dlist) override;
    HRESULT AddDocument2List(const BSTR& file, LONG dlist) override;
    HRESULT InvokeLink(const BSTR& signature, LONG Type, const BSTR& Profile) override;
    HRESULT ShowLinkProperties(OLE_HANDLE hwnd, const BSTR& signature) override;
    HRESULT ShowAllProperties(OLE_HANDLE hwnd) override;
    HRESULT CreateNewUserConfig() override;
    HRESULT GetStorageContainer(BSTR* Profile) override;

    // ILinkManagement (GetStorageContainer is the one above)
    HRESULT BeginTransfer(ULONG reserved) override;
    HRESULT StartDocumentEnum(LONG* stamp) override;
    HRESULT GetNextDocument(const LONG* stamp, BSTR* file) override;
    HRESULT Reserved7(ULONG reserved) override;
    HRESULT CopyText(ULONG code, const BSTR* text, BSTR* copy) override;
    HRESULT Reserved9(void* pointer) override;
    HRESULT Reserved10(void* pointer) override;
    HRESULT RefreshLinkCache() override;
    HRESULT GetInvokeContext(LONG* Type, BSTR* Profile) override;
    HRESULT ProcessSpecialHandling(ULONG hwnd, ULONG code) override;

private:
    // A stamp that no earlier stamp of this object equals: a counter that only grows and is never 0.
    LONG newStamp();
    const LinkList& links();
    // The entry at the position cursor, or null outside the list.
    const LinkEntry* currentEntry() const;
    IUnknown* host() const { return controllingUnknown(); }
    HRESULT invoke(const BSTR& signature);

    LONG m_lastStamp = 0;
    LONG m_positionStamp = 0;
    LONG m_documentStamp = 0;
    LONG m_type = 0;
    std::string m_profile;
    bool m_enumerated = false;
    LONG m_cursor = 0;
    std::size_t m_documentCursor = 0;
    LinkList m_list;
    std::vector<std::string> m_documents;
};

// The broker's class as its program serves and registers it.
const kf::com::ServerTable& linkBrokerServerTable();

} // namespace kf::link
