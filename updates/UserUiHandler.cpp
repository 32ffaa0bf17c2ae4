/*
 * Answers the views' questions to their host; GetExternal adds a reference for the caller, or
 * fails with null while no object is set.
 */
#include "updates/UserUiHandler.h"

namespace kf::updates {

HRESULT CUserUiHandler::ShowContextMenu(LONG controlKind, LONG* shown)
{
    if (!shown) return E_POINTER;
    *shown = controlKind == kControlTextEdit ? 1 : 0;
    return S_OK;
}

HRESULT CUserUiHandler::GetExternal(IUnknown** external)
{
    if (!external) return E_POINTER;
    *external = m_external.get();
    if (!*external) return E_FAIL;
    (*external)->AddRef();
    return S_OK;
}

} // namespace kf::updates
