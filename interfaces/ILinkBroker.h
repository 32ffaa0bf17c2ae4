#pragma once
// ILinkBroker: the link broker's interface. It lists the links registered by the link components,
// keeps the link cache, collects a job's documents and hands them to one link, named by its signature.
// The slot order is part of the interface.
//
// A link signature in its short form is "{component class id}{link name}"; the full form stored in
// event profiles puts the broker's class id in front. Position and document-list answers are stamps:
// a stamp is void once a newer one is taken. A null out pointer answers E_POINTER.
#include "platform/com/Picture.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

struct ILinkBroker : IUnknown {
    static constexpr IID iid = makeGuid("609D28E2-8495-440E-BCF1-8120B60D8BCF");

    // Starts a walk over the link list (built on first use): Position 0 and a new Session stamp;
    // E_FAIL when no link is listed.
    virtual HRESULT GetFirstLinkPosition(LONG* Position, LONG* Session) = 0;
    // Moves to the next position; E_INVALIDARG for a stale Session, E_FAIL past the end.
    virtual HRESULT GetNextLinkPosition(LONG* Position, LONG Session) = 0;
    // The link at the current position; E_FAIL outside the list.
    virtual HRESULT get_LinkType(LONG* type) = 0;
    virtual HRESULT get_LinkName(BSTR* name) = 0;
    // The handle of the link's icon (IPicture::get_Handle), owned by the broker's object and valid in the
    // broker's process while the object lives; the caller must not destroy it.
    virtual HRESULT get_LinkIcon(OLE_HANDLE* icon) = 0;
    // The short signature, upper case.
    virtual HRESULT get_LinkSignature(BSTR* signature) = 0;
    // Starts a new, empty document list and answers its stamp.
    virtual HRESULT StartDocumentList(LONG* dlist) = 0;
    // Appends a file path; E_INVALIDARG when dlist is not the current stamp.
    virtual HRESULT AddDocument2List(const BSTR& file, LONG dlist) = 0;
    // Hands the document list to the link of the short signature, with the configuration's link profile
    // (Type 1 and the profile's key name) or none (Type 0). S_OK only when the link delivered;
    // E_INVALIDARG for an empty list.
    virtual HRESULT InvokeLink(const BSTR& signature, LONG Type, const BSTR& Profile) = 0;
    // Property frames of the named links (several joined by the character 0x03), or of every link component.
    virtual HRESULT ShowLinkProperties(OLE_HANDLE hwnd, const BSTR& signature) = 0;
    virtual HRESULT ShowAllProperties(OLE_HANDLE hwnd) = 0;
    // Writes the link engine's settings key ("<product key>\LinkBroker 4.0" with the default value
    // "LINKENGINE", "GUID" and "LastEnum") and the link cache file, whose path it records as "LinkCache".
    // E_FAIL when the settings store cannot be created.
    virtual HRESULT CreateNewUserConfig() = 0;
    // The link engine's settings key, a path below HKEY_CURRENT_USER.
    virtual HRESULT GetStorageContainer(BSTR* Profile) = 0;

protected:
    ~ILinkBroker() = default;
};

constexpr IID IID_ILinkBroker = ILinkBroker::iid;

// The link broker's class: a local server.
constexpr CLSID CLSID_LinkBroker = makeGuid("3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB");
// The component category of link engines: the link broker registers in it, and the settings store looks
// there for an engine when no engine has written its settings key yet.
constexpr CATID CATID_KeyfoldLinkEngine = makeGuid("7164E968-A27C-472C-A449-F00C07BCC183");
