#include "scan/PageNames.h"

#include "scan/JobSettings.h"
#include "scan/ScanJob.h"

namespace kf::scan {

HRESULT ExpandJobTokens(ScanJob&, const JobSettings&, IKFTDevice*, std::string&, _KFSCANINFO&)
{
    return S_OK;
}

std::string ExpandDateTokens(const std::string& folderPrefix, const std::string& nameTemplate, std::int64_t)
{
    return folderPrefix + nameTemplate;
}

void SetPageBaseNames(ScanJob&, const JobSettings&) {}
void ExpandPageTokens(ScanJob&, const JobSettings&, const _KFSCANINFO&, int) {}

DWORD PreparePageFiles(ScanJob&, const JobSettings&, const _KFSCANINFO&, int)
{
    return 0;
}

} // namespace kf::scan
