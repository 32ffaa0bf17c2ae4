#include "ocr/RecogKit/CSDKManager.h"

#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/SpecialFolders.h"

#include <sys/stat.h>

namespace kf::ocr {

namespace {

// The installation folder as the settings store gives it; empty when the store cannot be had or answers
// nothing.
std::filesystem::path storeInstallFolder()
{
    ComPtr<IKeyfoldConfig> store;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid,
                                reinterpret_cast<void**>(store.put()))) || !store)
        return {};
    BSTR folder;
    if (FAILED(store->GetKFInstallFolder(&folder))) return {};
    return folder;
}

} // namespace

template <typename Flavour> std::filesystem::path CSDKManager<Flavour>::sdkFolder()
{
    std::lock_guard lock(m_mutex);
    if (!m_folder) {
        std::filesystem::path install = storeInstallFolder();
        if (install.empty()) install = kf::core::folderPath(kf::core::Folder::InstallData);
        m_folder = install / Flavour::kFolderName;
    }
    return *m_folder;
}

template <typename Flavour> HMODULE CSDKManager<Flavour>::loadSdkLibrary(const char* fileName)
{
    const std::filesystem::path path = sdkFolder() / fileName;
    return LoadLibrary(path.c_str());   // null for a missing file or one the loader refuses
}

template <typename Flavour> HRESULT CSDKManager<Flavour>::GetKernelAPI(HMODULE* pLibrary)
{
    if (!pLibrary) return E_POINTER;
    *pLibrary = loadSdkLibrary(kKernelApiFileName);
    return S_OK;
}

template <typename Flavour> HRESULT CSDKManager<Flavour>::GetRecAPIPlus(HMODULE* pLibrary)
{
    if (!pLibrary) return E_POINTER;
    *pLibrary = loadSdkLibrary(kRecApiPlusFileName);
    return S_OK;
}

// The first successful load maps the library into the program, and this object keeps that reference for
// the program's life (the SDK stays mapped, as its engine expects). Once the object holds the library, a
// load of the same path would only hand that library back again without reading the file, so later
// queries only check what the load checks first: that the path is still a regular file. A query after
// the SDK folder was removed answers "not installed" as before, without a library open per query.
template <typename Flavour> bool CSDKManager<Flavour>::sdkLibraryLoads(const char* fileName, HMODULE& kept)
{
    std::lock_guard lock(m_keptMutex);
    if (!kept) {
        kept = loadSdkLibrary(fileName);
        return kept != nullptr;
    }
    struct stat st{};
    const std::filesystem::path path = sdkFolder() / fileName;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <typename Flavour> HRESULT CSDKManager<Flavour>::IsSDKInstalled(LONG* pIsSDKInstalled)
{
    if (!pIsSDKInstalled) return E_POINTER;
    *pIsSDKInstalled = 0;
    if (!sdkLibraryLoads(kKernelApiFileName, m_keptKernel)) return S_OK;
    if (!sdkLibraryLoads(kRecApiPlusFileName, m_keptRecApi)) return S_OK;
    *pIsSDKInstalled = 1;
    return S_OK;
}

template class CSDKManager<OP16Flavour>;
template class CSDKManager<OP15Flavour>;

} // namespace kf::ocr
