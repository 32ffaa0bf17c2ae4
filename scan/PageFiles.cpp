#include "scan/PageFiles.h"

#include "platform/core/HResult.h"
#include "scan/ScanJob.h"

namespace kf::scan {

void CreatePageFile(PageFileRecord&)
{
    throw kf::core::HResultError(E_NOTIMPL, "page files");
}

HRESULT OpenPageFile(const _KFSCANINFO&, PageFileRecord&, int)
{
    return E_NOTIMPL;
}

} // namespace kf::scan
