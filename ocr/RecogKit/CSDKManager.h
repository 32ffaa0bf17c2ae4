#pragma once
// The SDK locator class, one template for both SDK versions: COP16SDK_Manager and COP15SDK_Manager.
//
// The SDK folder is the settings store's installation folder followed by the SDK folder name; without a
// store (or its answer) it is the installation data folder followed by that name. It is looked up once
// per object. A library is loaded by its absolute path after a check that it is a regular file: the
// process's current directory is never changed, and nothing is looked up along a search order. The
// libraries find their own dependencies in the SDK folder through their RUNPATH.
#include "interfaces/IOPSDK_Manager.h"
#include "platform/com/ComObject.h"

#include <filesystem>
#include <mutex>
#include <optional>

namespace kf::ocr {

struct OP16Flavour {
    using Interface = IOP16SDK_Manager;
    static constexpr const char* kFolderName = kOP16SdkFolderName;
};
struct OP15Flavour {
    using Interface = IOP15SDK_Manager;
    static constexpr const char* kFolderName = kOP15SdkFolderName;
};

// Calls may come from several threads (threading model "Both"): the folder lookup and the libraries kept
// for IsSDKInstalled are looked after under locks.
template <typename Flavour>
class CSDKManager final : public kf::com::ComObject<CSDKManager<Flavour>, typename Flavour::Interface> {
public:
    HRESULT IsSDKInstalled(LONG* pIsSDKInstalled) override;
    HRESULT GetKernelAPI(HMODULE* pLibrary) override;
    HRESULT GetRecAPIPlus(HMODULE* pLibrary) override;

    // The SDK folder this object uses; the first call looks it up.
    std::filesystem::path sdkFolder();

private:
    HMODULE loadSdkLibrary(const char* fileName);
    // Whether the SDK library fileName loads; kept is this object's own handle of it, kept from its first
    // load on.
    bool sdkLibraryLoads(const char* fileName, HMODULE& kept);

    std::mutex m_mutex;
    std::optional<std::filesystem::path> m_folder;
    std::mutex m_keptMutex;
    HMODULE m_keptKernel = nullptr;
    HMODULE m_keptRecApi = nullptr;
};

using COP16SDK_Manager = CSDKManager<OP16Flavour>;
using COP15SDK_Manager = CSDKManager<OP15Flavour>;

extern template class CSDKManager<OP16Flavour>;
extern template class CSDKManager<OP15Flavour>;

} // namespace kf::ocr
