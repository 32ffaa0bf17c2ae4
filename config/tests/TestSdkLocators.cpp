// SDK locators for the format menu tests, registered under the locators' class ids: the 15 one's query
// fails; the 16 one reports its SDK installed, or cannot be made while KF_TEST_NO_SDK16 is set.
#include "interfaces/IOPSDK_Manager.h"
#include "platform/com/ComObject.h"
#include "platform/com/Module.h"

#include <cstdlib>

namespace {

class CFailingSdk15 final : public kf::com::ComObject<CFailingSdk15, IOP15SDK_Manager> {
public:
    HRESULT IsSDKInstalled(LONG* installed) override
    {
        if (installed) *installed = 1; // an answer a failed query must not be taken for
        return E_FAIL;
    }
    HRESULT GetKernelAPI(HMODULE*) override { return E_NOTIMPL; }
    HRESULT GetRecAPIPlus(HMODULE*) override { return E_NOTIMPL; }
};

class CInstalledSdk16 final : public kf::com::ComObject<CInstalledSdk16, IOP16SDK_Manager> {
public:
    HRESULT IsSDKInstalled(LONG* installed) override
    {
        if (!installed) return E_POINTER;
        *installed = 1;
        return S_OK;
    }
    HRESULT GetKernelAPI(HMODULE*) override { return E_NOTIMPL; }
    HRESULT GetRecAPIPlus(HMODULE*) override { return E_NOTIMPL; }
};

HRESULT createSdk16(IUnknown* outer, const IID& iid, void** object) noexcept
{
    if (std::getenv("KF_TEST_NO_SDK16")) {
        if (object) *object = nullptr;
        return REGDB_E_CLASSNOTREG;
    }
    return CInstalledSdk16::createInstance(outer, iid, object);
}

constexpr kf::com::ClassEntry kFailing[] = {
    {.clsid = CLSID_OP15SDK_Manager, .progId = "TestSdk.Failing15.1", .versionIndependentProgId = "TestSdk.Failing15",
     .description = "Failing SDK 15 locator", .threadingModel = "Both", .create = &CFailingSdk15::createInstance},
    {.clsid = CLSID_OP16SDK_Manager, .progId = "TestSdk.Installed16.1", .versionIndependentProgId = "TestSdk.Installed16",
     .description = "Installed SDK 16 locator", .threadingModel = "Both", .create = &createSdk16},
};
constexpr kf::com::ServerTable kServer{.classes = kFailing};

} // namespace

KF_COM_MODULE(kServer)
