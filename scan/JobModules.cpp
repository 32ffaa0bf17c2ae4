/*
 * Loads ahead of a job the in-process modules it will need. JobModuleClasses gathers the class ids
 * anew on each call, and LoadJobModules asks for each one's class object, so one failing class
 * does not stop the others.
 */
#include "scan/JobModules.h"

#include "interfaces/IKFConversion.h"
#include "interfaces/IKFTDevice.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"

namespace kf::scan {

std::vector<CLSID> JobModuleClasses()
{
    std::vector<CLSID> classes;
    try {
        // A failed listing is swallowed here: the conversion component and the settings store are
        // still looked up below.
        classes = kf::com::classesImplementingCategory(CATID_KFTDevice);
    } catch (...) {
        kf::core::hresultFromCurrentException("listing the scanner device classes");
    }
    for (const char* progId : {kKFConversionVersionIndependentProgId, kKeyfoldConfigIndependentProgId}) {
        CLSID clsid{};
        if (SUCCEEDED(CLSIDFromProgID(progId, &clsid))) classes.push_back(clsid);
    }
    return classes;
}

std::size_t LoadJobModules()
{
    std::size_t loaded = 0;
    for (const CLSID& clsid : JobModuleClasses()) {
        // Declared inside the loop, so each class object is released before the next is requested.
        ComPtr<IUnknown> classObject;
        const HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, classObject.putVoid());
        if (SUCCEEDED(hr)) ++loaded;
        else kf::core::logWarning("the module of " + clsid.toString() + " is not loaded ahead of the job: " + kf::core::nameForHResult(hr));
    }
    return loaded;
}

} // namespace kf::scan
