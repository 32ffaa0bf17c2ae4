// The virtual scanner's plug-in module: one device class per description file. Registration writes a
// class for every description found; a class object is made for any class id whose description exists.
#include "outside/devicekit/DeviceObject.h"
#include "outside/virtualscanner/VirtualScanner.h"
#include "platform/com/Module.h"

#include <deque>
#include <string>
#include <vector>

namespace {

using kf::virtualscanner::Description;

constexpr CATID kCategories[] = {CATID_KFTDevice};

// Makes the virtual scanner of one description.
class VirtualScannerFactory final : public kf::com::ComObject<VirtualScannerFactory, IClassFactory> {
public:
    explicit VirtualScannerFactory(Description description) : m_description(std::move(description)) {}

    // Each call builds a separate engine, so devices made by one factory share no job.
    // DeviceObject::create decides through outer and iid what the caller gets.
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Reading the state or allocating can throw, and a C++ exception must not cross the COM
        // boundary, so it leaves here as an HRESULT with *object already null.
        try {
            // The description is copied, not moved: the factory needs it again for the next
            // CreateInstance.
            return kf::devicekit::DeviceObject::create(std::make_unique<kf::virtualscanner::VirtualScanner>(m_description), outer, iid, object);
        } catch (...) {
            return kf::core::hresultFromCurrentException("creating a virtual scanner");
        }
    }
    HRESULT LockServer(BOOL lock) override
    {
        lock ? kf::com::lockModule() : kf::com::unlockModule();
        return S_OK;
    }

private:
    Description m_description;
};

// The class entries of the descriptions found now; texts live as long as the object.
struct DescribedClasses {
    // Declared first, so it is filled before the constructor body walks it.
    std::vector<Description> descriptions = kf::virtualscanner::listDescriptions();
    // A deque, because emplace_back leaves earlier strings where they are. In a growing vector
    // they would move, and the c_str() pointers already stored in entries would dangle.
    std::deque<std::string> texts;
    std::vector<kf::com::ClassEntry> entries;

    DescribedClasses()
    {
        for (const auto& d : descriptions) {
            kf::com::ClassEntry entry{d.classId};
            entry.description = texts.emplace_back("Keyfold Virtual Scanner: " + d.name).c_str();
            entry.threadingModel = "Both";
            entry.categories = kCategories;
            entries.push_back(entry);
        }
    }
    kf::com::ServerTable table() const { return kf::com::ServerTable{entries}; }
};

} // namespace

KF_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object)
{
    static constexpr kf::com::ServerTable kNoStaticClasses{};
    // The empty table makes this call answer CLASS_E_CLASSNOTAVAILABLE for a scanner's class id;
    // any other result is final and goes straight back.
    const HRESULT usage = kf::com::detail::moduleGetClassObject(kNoStaticClasses, clsid, iid, object);
    if (usage != CLASS_E_CLASSNOTAVAILABLE) return usage; // the module's usage object
    try {
        auto description = kf::virtualscanner::findDescription(clsid);
        if (!description) return CLASS_E_CLASSNOTAVAILABLE;
        return VirtualScannerFactory::make(std::move(*description))->QueryInterface(iid, object);
    } catch (...) {
        return kf::core::hresultFromCurrentException("DllGetClassObject");
    }
}

KF_COM_EXPORT HRESULT DllCanUnloadNow()
{
    return kf::com::canUnloadModule();
}

KF_COM_EXPORT HRESULT DllRegisterServer()
{
    // Must outlive the registerServer call, since the entries point into its texts.
    const DescribedClasses classes;
    return kf::com::registerServer(classes.table(), kf::com::detail::thisModulePath(), kf::com::ServerKind::InProcess);
}

KF_COM_EXPORT HRESULT DllUnregisterServer()
{
    // The table is built from the descriptions present now, so a description file has to stay in
    // place until its class is unregistered.
    const DescribedClasses classes;
    return kf::com::unregisterServer(classes.table(), kf::com::detail::thisModulePath(), kf::com::ServerKind::InProcess);
}
