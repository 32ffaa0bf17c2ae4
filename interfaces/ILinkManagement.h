#pragma once
// ILinkManagement: the link broker's host interface. A link component queries it from the IUnknown the
// broker passes (GetFirstLink, ExecuteTransfer, ...), and a properties page from its one object, to read
// the job's document list, the invocation context and the broker's settings container. The slot order
// is part of the interface. A null out pointer answers E_POINTER.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

struct ILinkManagement : IUnknown {
    static constexpr IID iid = makeGuid("96FA1EBC-1319-4151-A16C-74818864D6D3");

    // E_NOTIMPL; components forward IPictavoLink::StartTransfer to it with 0.
    virtual HRESULT BeginTransfer(ULONG reserved) = 0;
    // The registry path, below HKEY_CURRENT_USER, of the link engine's settings container
    // ("<product key>\LinkBroker 4.0"); links keep their settings in subkeys of it.
    virtual HRESULT GetStorageContainer(BSTR* Profile) = 0;
    // Starts a walk over the document list: a new stamp, cursor back to the first file. The stamp also
    // voids the broker client's document list id.
    virtual HRESULT StartDocumentEnum(LONG* stamp) = 0;
    // The next file path of the list. E_INVALIDARG when *stamp is not current or the list is empty,
    // E_FAIL after the last file.
    virtual HRESULT GetNextDocument(const LONG* stamp, BSTR* file) = 0;
    // E_NOTIMPL.
    virtual HRESULT Reserved7(ULONG reserved) = 0;
    // A copy of *text in *copy (nothing written when copy is null); S_OK. code is not looked at.
    virtual HRESULT CopyText(ULONG code, const BSTR* text, BSTR* copy) = 0;
    // E_POINTER for null, else E_NOTIMPL.
    virtual HRESULT Reserved9(void* pointer) = 0;
    virtual HRESULT Reserved10(void* pointer) = 0;
    // Rewrites the link cache (ILinkBroker::CreateNewUserConfig) and answers its result.
    virtual HRESULT RefreshLinkCache() = 0;
    // The Type and link profile name of the running invocation; E_NOINTERFACE when Type is 0 (no link
    // profile: the link uses its global settings). Profile is written only when not null.
    virtual HRESULT GetInvokeContext(LONG* Type, BSTR* Profile) = 0;
    // A code whose low 16 bits are SH_BURN_TO_CD starts burning the staged files to CD; always S_OK.
    virtual HRESULT ProcessSpecialHandling(ULONG hwnd, ULONG code) = 0;

protected:
    ~ILinkManagement() = default;
};
constexpr IID IID_ILinkManagement = ILinkManagement::iid;
