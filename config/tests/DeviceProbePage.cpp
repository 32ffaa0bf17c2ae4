// The configuration page a test scanner names (its description's ConfigurationPage).
#include "config/tests/DeviceProbePage.h"
#include "interfaces/IKFTDevice.h"
#include "platform/com/Module.h"
#include "platform/ui/PropertyPageBase.h"

using namespace kf::ui;

namespace {

// Serves a minimal property page that records what it is handed, so that a test can ask for it
// later. Its dialog is a single label; the work is in SetObjects, which asks the first object for
// its unit name, adds a line to the log that GetLog returns, and then lets the base class do its
// part.
DialogTemplate probeTemplate()
{
    DialogTemplate t;
    t.id = 127;
    t.cx = 160;
    t.cy = 40;
    t.style = kChild;
    t.controls = {{-1, ControlKind::Static, "Scanner settings", {7, 9, 140, 8}}};
    return t;
}

class CDeviceProbePage final : public PropertyPageBase<CDeviceProbePage, false, IDeviceProbePage> {
public:
    CDeviceProbePage() : PropertyPageBase(probeTemplate(), PageResources{}) {}

    HRESULT GetLog(std::string* log) override
    {
        if (!log) return E_POINTER;
        *log = m_log;
        return S_OK;
    }
    HRESULT SetObjects(ULONG count, IUnknown** objects) override
    {
        bool device = false;
        std::string unit;
        if (count > 0 && objects && objects[0]) {
            ComPtr<IKFTDevice> asked;
            device = SUCCEEDED(objects[0]->QueryInterface(IKFTDevice::iid, asked.putVoid())) && asked;
            char name[kf::device::kUnitNameBufferSize] = {};
            KFSCANADDRESSES addresses{};
            addresses.Value = name;
            _KFSCANINFO record{};
            LONG status = 0;
            // The call's result and the device's own status must both be good; otherwise the unit
            // stays empty in the log line.
            if (device && SUCCEEDED(asked->QueryValue(kf::device::ReadUnitName, &record, &addresses, &status)) && status == 0)
                unit = name;
        }
        // Added to the log, not replacing it, so every call leaves a line, in order, including one
        // with no objects.
        m_log += "objects " + std::to_string(count) + " device " + (device ? "yes" : "no") + " unit " + unit + "\n";
        return PropertyPageBase::SetObjects(count, objects);
    }

private:
    std::string m_log;
};

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_KfDeviceProbePage, .progId = "KfTest.DeviceProbePage.1", .versionIndependentProgId = "KfTest.DeviceProbePage",
     .description = "DeviceProbePage Class", .threadingModel = "Apartment", .create = &CDeviceProbePage::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
