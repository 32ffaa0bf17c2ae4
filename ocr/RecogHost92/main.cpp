// RecogHost92: the local server of the OCR bridge over the DeskLink 9 OCR engine. "-RegServer" and
// "-UnregServer" write and remove its class (with its AppID and the OCR bridge category). Otherwise it
// serves one object to the client that started it and ends when that object is released, so an engine
// that does not return ends with the process.
//
// Progress windows belong to the client's process: reports go through the relay that the client's proxy
// handed over with LoadEngine.
#include "interfaces/ConversionExRemoting.h"
#include "interfaces/IOCRConversion.h"
#include "ocr/RecogHost92/CPP9XGlue.h"
#include "platform/com/LocalServer.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/ipc/LocalServer.h"
#include "platform/msg/Message.h"

#include <cstdlib>

namespace {

constexpr DWORD kIdleMs = 2000;
constexpr CATID kCategories[] = {CATID_KeyfoldOcrBridge};
constexpr GUID APPID_RecogHost92 = makeGuid("D2A109C0-CDCF-4B8C-8BA5-CFD7F6A45B98");
// "RecogHost92 1.0 Type Library", which describes IOCRConversionEx.
constexpr GUID LIBID_RecogHost92 = makeGuid("20DB2276-128B-4CC5-8F0A-2ECFAF239481");

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_PP9XGlue, .progId = "TrvKF4.OCRGlue.PP9X.1", .versionIndependentProgId = kPP9XGlueProgId,
     .description = "PP9XGlue Class", .categories = kCategories, .create = &kf::ocr::CPP9XGlue::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_RecogHost92, .appName = "RecogHost92"};
constexpr kf::com::ClassTypeLib kTypeLibs[] = {{CLSID_PP9XGlue, LIBID_RecogHost92}};

} // namespace

int main(int argc, char** argv)
{
    if (const auto hr = kf::com::handleRegistrationSwitch(argc, argv, kServer, kTypeLibs)) return SUCCEEDED(*hr) ? 0 : 1;
    kf::ocr::registerConversionExRemoting();
    kf::ocr::CPP9XGlue::setProgressSender(&kf::ocr::sendThroughRelay);
    DWORD cookie = 0;
    if (const HRESULT hr = kf::ipc::registerClassObject(kClasses[0], kf::ipc::ClassUse::Single, &cookie); FAILED(hr)) {
        kf::core::logError("RecogHost92 cannot offer its class on the bus (" + kf::core::nameForHResult(hr) + ")");
        return 1;
    }
    kf::ipc::exitWhenUnused(kIdleMs);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    kf::ipc::revokeClassObject(cookie);
    // A worker stuck inside the engine must not run into the process's exit handlers.
    if (kf::ocr::CPP9XGlue::hasStuckWorker()) std::_Exit(1);
    return 0;
}
