// A plug-in module for the component layer's tests: two classes, one of them aggregatable.
#include "platform/com/Module.h"
#include "platform/com/tests/plugin/TestInterfaces.h"

#include <atomic>

namespace {

std::atomic<LONG> g_gadgetsMade{0};

class CWidget final : public kf::com::ComObject<CWidget, ITestWidget, ITestCounter> {
public:
    HRESULT GetName(std::string* name) override
    {
        if (!name) return E_POINTER;
        *name = "widget";
        return S_OK;
    }
    HRESULT Increment(LONG* value) override
    {
        if (!value) return E_POINTER;
        *value = ++m_count;
        return S_OK;
    }

private:
    std::atomic<LONG> m_count{0};
};

class CGadget final : public kf::com::AggregatableComObject<CGadget, ITestGadget> {
public:
    CGadget() { ++g_gadgetsMade; }
    HRESULT GetCreatedSinceLoad(LONG* count) override
    {
        if (!count) return E_POINTER;
        *count = g_gadgetsMade;
        return S_OK;
    }
};

constexpr CATID kWidgetCategories[] = {CATID_TestAll};
constexpr CATID kGadgetCategories[] = {CATID_TestAll, CATID_TestGadgets};

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_TestWidget, .progId = "KfTest.Widget.1", .versionIndependentProgId = "KfTest.Widget",
     .description = "Widget Class", .threadingModel = "Both", .categories = kWidgetCategories,
     .create = &CWidget::createInstance},
    {.clsid = CLSID_TestGadget, .progId = "KfTest.Gadget.1", .versionIndependentProgId = "KfTest.Gadget",
     .description = "Gadget Class", .threadingModel = "Apartment", .categories = kGadgetCategories,
     .create = &CGadget::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_TestPlugin, .appName = "KfComTestPlugin"};

} // namespace

KF_COM_MODULE(kServer)
