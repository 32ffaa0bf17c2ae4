#include "ocr/RecogKit/CSDKManager.h"

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/SpecialFolders.h"
#include "settings/IKeyfoldConfig.h"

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

template <typename Flavour> HRESULT CSDKManager<Flavour>::IsSDKInstalled(LONG* pIsSDKInstalled)
{
    if (!pIsSDKInstalled) return E_POINTER;
    *pIsSDKInstalled = 0;
    HMODULE library = nullptr;
    if (FAILED(GetKernelAPI(&library)) || !library) return S_OK;
    if (FAILED(GetRecAPIPlus(&library)) || !library) return S_OK;
    *pIsSDKInstalled = 1;
    return S_OK;
}

template class CSDKManager<OP16Flavour>;
template class CSDKManager<OP15Flavour>;

} // namespace kf::ocr
