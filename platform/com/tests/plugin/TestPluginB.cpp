// A second plug-in module for the component layer's tests: one class beside the first module's.
#include "platform/com/Module.h"
#include "platform/com/tests/plugin/TestInterfaces.h"

namespace {

class COther final : public kf::com::ComObject<COther, ITestWidget> {
public:
    HRESULT GetName(std::string* name) override
    {
        if (!name) return E_POINTER;
        *name = "other";
        return S_OK;
    }
};

constexpr CATID kOtherCategories[] = {CATID_TestAll};
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_TestOther, .progId = "KfTest.Other.1", .versionIndependentProgId = "KfTest.Other",
     .description = "Other Class", .threadingModel = "Free", .categories = kOtherCategories,
     .create = &COther::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
