/*
 * Serves clients and link components from state kept in one broker object: a link cursor, a
 * document list and the last invocation's type and profile. A client gets a session from
 * GetFirstLinkPosition, moves with GetNextLinkPosition and reads the entry under the cursor
 * through the get_ methods. To send documents it calls StartDocumentList, AddDocument2List and
 * then InvokeLink, which creates the component named by the signature and runs its transfer.
 * During the transfer the component can call back for the files with StartDocumentEnum and
 * GetNextDocument, and for type and profile with GetInvokeContext.
 */
#include "LinkEngine/LinkBroker/LinkBroker.h"

#include "LinkEngine/LinkBroker/CdBurn.h"
#include "LinkEngine/LinkBroker/LinkCache.h"
#include "LinkEngine/LinkBroker/LinkFrames.h"
#include "interfaces/LinkSignature.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <limits>

namespace kf::link {

LONG CLinkBroker::newStamp()
{
    // The largest LONG is followed by 1: adding to it would overflow, and 0 is refused as a stamp.
    // Link sessions and document lists draw on this one counter, so the id of one does not pass
    // for the other.
    m_lastStamp = m_lastStamp == std::numeric_limits<LONG>::max() ? 1 : m_lastStamp + 1;
    return m_lastStamp;
}

const LinkList& CLinkBroker::links()
{
    // The flag marks the walk as done, not the list's size, so a walk that found no links is not
    // repeated at each call.
    if (!m_enumerated) {
        m_list = discoverLinks(host());
        m_enumerated = true;
    }
    return m_list;
}

const LinkEntry* CLinkBroker::currentEntry() const
{
    if (m_cursor < 0 || static_cast<std::size_t>(m_cursor) >= m_list.links.size()) return nullptr;
    return &m_list.links[static_cast<std::size_t>(m_cursor)];
}

HRESULT CLinkBroker::GetFirstLinkPosition(LONG* Position, LONG* Session)
{
    if (!Position || !Session) return E_POINTER;
    // The new session is issued before the list is looked at, so an earlier session ends even when
    // there are no links and the answer is E_FAIL.
    m_positionStamp = newStamp();
    *Session = m_positionStamp;
    if (links().links.empty()) return E_FAIL;
    m_cursor = 0;
    *Position = 0;
    return S_OK;
}

HRESULT CLinkBroker::GetNextLinkPosition(LONG* Position, LONG Session)
{
    if (!Position) return E_POINTER;
    if (Session != m_positionStamp || Session == 0) return E_INVALIDARG;
    // The step starts from the caller's position, not from m_cursor. With three links, positions
    // 0, 1 and 2 are accepted; the step from 2 succeeds and leaves 3, where the get_ methods
    // answer E_FAIL, and a further call fails here.
    if (*Position < 0 || static_cast<std::size_t>(*Position) >= m_list.links.size()) return E_FAIL;
    m_cursor = ++*Position;
    return S_OK;
}

HRESULT CLinkBroker::get_LinkType(LONG* type)
{
    if (!type) return E_POINTER;
    const LinkEntry* entry = currentEntry();
    if (!entry) return E_FAIL;
    *type = static_cast<LONG>(entry->linkType);
    return S_OK;
}

HRESULT CLinkBroker::get_LinkName(BSTR* name)
{
    if (!name) return E_POINTER;
    const LinkEntry* entry = currentEntry();
    if (!entry) return E_FAIL;
    *name = entry->name;
    return S_OK;
}

HRESULT CLinkBroker::get_LinkIcon(OLE_HANDLE* icon)
{
    if (!icon) return E_POINTER;
    const LinkEntry* entry = currentEntry();
    if (!entry || !entry->picture) return E_FAIL;
    // The picture the list holds owns the handle, so it stays valid as long as this object.
    return entry->picture->get_Handle(icon);
}

// Gives the short form of signature, the one InvokeLink parses back into a component and a link
// name.
HRESULT CLinkBroker::get_LinkSignature(BSTR* signature)
{
    if (!signature) return E_POINTER;
    const LinkEntry* entry = currentEntry();
    if (!entry) return E_FAIL;
    *signature = shortSignature(entry->component, entry->name);
    return S_OK;
}

HRESULT CLinkBroker::StartDocumentList(LONG* dlist)
{
    if (!dlist) return E_POINTER;
    // From here on an id handed out earlier is refused, both for adding documents and for
    // enumerating them.
    m_documentStamp = newStamp();
    m_documents.clear();
    m_documentCursor = 0;
    *dlist = m_documentStamp;
    return S_OK;
}

HRESULT CLinkBroker::AddDocument2List(const BSTR& file, LONG dlist)
{
    // Zero is tested apart because m_documentStamp starts at 0: before the first StartDocumentList
    // an id of 0 would otherwise match.
    if (dlist != m_documentStamp || dlist == 0) return E_INVALIDARG;
    try {
        m_documents.push_back(file);
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("AddDocument2List");
    }
}

HRESULT CLinkBroker::InvokeLink(const BSTR& signature, LONG Type, const BSTR& Profile)
{
    if (m_documents.empty()) {
        kf::core::logWarning("InvokeLink: the document list is empty; nothing is handed to \"" + signature + "\"");
        return E_INVALIDARG;
    }
    // Stored before the component runs, because it can ask for them through GetInvokeContext
    // during its transfer. They stay set afterwards, also when the call fails.
    m_type = Type;
    m_profile = Profile;
    try {
        return invoke(signature);
    } catch (...) {
        // The returned code is dropped: the client gets E_FAIL for an exception, as it does for
        // the failures invoke finds itself.
        kf::core::hresultFromCurrentException("InvokeLink");
        return E_FAIL;
    }
}

HRESULT CLinkBroker::invoke(const BSTR& signature)
{
    ParsedSignature parsed;
    std::string why;
    if (FAILED(parseShortSignature(signature, &parsed, &why))) {
        // The signature comes from the client and can be of any length, so the log takes its first
        // 300 characters at most.
        kf::core::logWarning("InvokeLink: \"" + signature.substr(0, 300) + "\" names no link: " + why);
        return E_FAIL;
    }
    // A stored signature is outside data: only a class registered as a link component is created.
    if (!kf::com::isClassOfCategory(parsed.component, CATID_KeyfoldLink)) {
        kf::core::logWarning("InvokeLink: " + parsed.component.toString() + " is no registered link component");
        return E_FAIL;
    }
    ComPtr<IPictavoLink> link;
    if (const HRESULT hr = CoCreateInstance(parsed.component, nullptr, CLSCTX_ALL, IID_IPictavoLink, link.putVoid());
        FAILED(hr)) {
        kf::core::logWarning("InvokeLink: link component " + parsed.component.toString() + " cannot be created (" +
                             kf::core::nameForHResult(hr) + ")");
        return E_FAIL;
    }
    ULONG id = 0;
    // Besides the first id, this call gives the component the broker object, on which it can call
    // back.
    if (const HRESULT hr = link->GetFirstLink(host(), &id); FAILED(hr)) {
        kf::core::logWarning("InvokeLink: " + parsed.component.toString() + " refused GetFirstLink (" +
                             kf::core::nameForHResult(hr) + ")");
        return E_FAIL;
    }
    bool matched = false;
    std::string lastName;
    // The walk ends at a match, at a failed call or when GetNextLink gives the same id again,
    // which would otherwise loop forever. The comparison ignores case. In each case id stays on
    // the link reached last.
    for (;;) {
        BSTR name;
        if (FAILED(link->GetLinkName(id, &name))) break;
        lastName = name;
        if (kf::core::equalsNoCase(name, parsed.name)) {
            matched = true;
            break;
        }
        ULONG next = 0;
        if (FAILED(link->GetNextLink(id, &next)) || next == id) break;
        id = next;
    }
    // A missing name is not an error: with links A, B and C and a signature naming D, the walk
    // rests on C, and C gets the transfer after this warning.
    if (!matched)
        kf::core::logWarning("InvokeLink: " + parsed.component.toString() + " has no link named \"" + parsed.name +
                             "\"; its last link \"" + lastName + "\" is invoked");
    // Goes in as SH_TRANSFER_IN and is read again after the call, since the component can put a
    // request for special handling in it.
    ULONG special = SH_TRANSFER_IN;
    if (const HRESULT hr = link->ExecuteTransfer(id, host(), 0, &special); FAILED(hr)) {
        kf::core::logWarning("InvokeLink: the transfer of \"" + lastName + "\" failed (" + kf::core::nameForHResult(hr) + ")");
        return E_FAIL;
    }
    // Only the low 16 bits are compared, so bits set above them do not matter. The burn runs on
    // its own thread, and the client's call returns without waiting for it.
    if ((special & 0xFFFF) == SH_BURN_TO_CD) startCdBurn();
    return S_OK;
}

HRESULT CLinkBroker::ShowLinkProperties(OLE_HANDLE, const BSTR& signature)
{
    if (signature.empty()) return E_FAIL;
    try {
        return showLinkProperties(host(), signature);
    } catch (...) {
        return kf::core::hresultFromCurrentException("ShowLinkProperties");
    }
}

HRESULT CLinkBroker::ShowAllProperties(OLE_HANDLE)
{
    try {
        return showAllProperties(host(), links());
    } catch (...) {
        return kf::core::hresultFromCurrentException("ShowAllProperties");
    }
}

// On an object that has walked nothing yet, links() makes the walk and keeps it, so a single walk
// serves both the cache and later calls.
HRESULT CLinkBroker::CreateNewUserConfig()
{
    try {
        // The object keeps the list it walked for its own walks, but the cache is written from the links as
        // they are now: a refresh after a link was installed or removed (a page adding an application) is
        // meant to list the new set, not the one this object found earlier.
        if (!m_enumerated) return writeLinkCache(links());
        return writeLinkCache(discoverLinks(host()));
    } catch (...) {
        return kf::core::hresultFromCurrentException("CreateNewUserConfig");
    }
}

HRESULT CLinkBroker::GetStorageContainer(BSTR* Profile)
{
    try {
        return linkEngineContainer(Profile);
    } catch (...) {
        return kf::core::hresultFromCurrentException("GetStorageContainer");
    }
}

HRESULT CLinkBroker::BeginTransfer(ULONG) { return E_NOTIMPL; }

HRESULT CLinkBroker::StartDocumentEnum(LONG* stamp)
{
    if (!stamp) return E_POINTER;
    // The new stamp also voids the client's document list id.
    m_documentStamp = newStamp();
    // Only the cursor goes back to the start. The documents stay, unlike in StartDocumentList, so
    // a component can enumerate the same list more than once.
    m_documentCursor = 0;
    *stamp = m_documentStamp;
    return S_OK;
}

HRESULT CLinkBroker::GetNextDocument(const LONG* stamp, BSTR* file)
{
    if (!stamp || !file) return E_POINTER;
    // An empty list is refused like a wrong stamp, while E_FAIL marks the end: with two documents,
    // two calls succeed and the third answers E_FAIL.
    if (*stamp != m_documentStamp || *stamp == 0 || m_documents.empty()) return E_INVALIDARG;
    if (m_documentCursor >= m_documents.size()) return E_FAIL;
    *file = m_documents[m_documentCursor++];
    return S_OK;
}

HRESULT CLinkBroker::Reserved7(ULONG) { return E_NOTIMPL; }

HRESULT CLinkBroker::CopyText(ULONG, const BSTR* text, BSTR* copy)
{
    // A null text is copied as an empty string, and a null copy is accepted with nothing done.
    if (copy) *copy = text ? *text : BSTR();
    return S_OK;
}

HRESULT CLinkBroker::Reserved9(void* pointer) { return pointer ? E_NOTIMPL : E_POINTER; }
HRESULT CLinkBroker::Reserved10(void* pointer) { return pointer ? E_NOTIMPL : E_POINTER; }

HRESULT CLinkBroker::RefreshLinkCache() { return CreateNewUserConfig(); }

HRESULT CLinkBroker::GetInvokeContext(LONG* Type, BSTR* Profile)
{
    if (!Type) return E_POINTER;
    *Type = m_type;
    // The type is written even when it is 0, but the answer is then E_NOINTERFACE and Profile is
    // left untouched. A type of 0 stands both before the first invocation and after one that
    // passed 0.
    if (m_type == 0) return E_NOINTERFACE;
    if (Profile) *Profile = m_profile;
    return S_OK;
}

HRESULT CLinkBroker::ProcessSpecialHandling(ULONG, ULONG code)
{
    // The same low-word test as after a transfer in invoke, for a component that asks for the
    // handling by a call. Other codes are accepted and ignored.
    if ((code & 0xFFFF) == SH_BURN_TO_CD) startCdBurn();
    return S_OK;
}

namespace {

constexpr CATID kCategories[] = {CATID_KeyfoldLinkEngine};
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_LinkBroker, .progId = "TrvKF4.LinkBroker.1", .versionIndependentProgId = "TrvKF4.LinkBroker",
     .description = "LinkBroker Class", .categories = kCategories, .create = &CLinkBroker::createInstance},
};
constexpr kf::com::ServerTable kServer{
    .classes = kClasses, .appId = makeGuid("2B905579-B1A6-4F18-B74C-2C636BEBC9AC"), .appName = "LinkBroker"};

} // namespace

const kf::com::ServerTable& linkBrokerServerTable() { return kServer; }

} // namespace kf::link
