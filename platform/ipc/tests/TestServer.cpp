// The local server of the bus tests: serves TestService (multiple use) and TestSingle (single use) and
// ends when no client has held an object for KF_TEST_IDLE_MS (1200 ms unless given).
#include "platform/core/Text.h"
#include "platform/ipc/LocalServer.h"
#include "platform/ipc/tests/TestInterfaces.h"
#include "platform/msg/Message.h"

#include <cstdlib>

int main()
{
    kf::testing::registerTestRemoting();
    const auto factory = [](const IID& iid, void** object) {
        auto* service = kf::testing::makeTestService();
        const HRESULT hr = service->QueryInterface(iid, object);
        service->Release();
        return hr;
    };
    DWORD multiple = 0, single = 0;
    if (FAILED(kf::ipc::registerClassObject(kf::testing::CLSID_TestService, "TestService", factory, kf::ipc::ClassUse::Multiple, &multiple)) ||
        FAILED(kf::ipc::registerClassObject(kf::testing::CLSID_TestSingle, "TestSingle", factory, kf::ipc::ClassUse::Single, &single)))
        return 1;
    const char* idle = std::getenv("KF_TEST_IDLE_MS");
    kf::ipc::exitWhenUnused(static_cast<DWORD>(kf::core::parseInteger(idle ? idle : "").value_or(1200)));
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    kf::ipc::revokeClassObject(single);
    kf::ipc::revokeClassObject(multiple);
    return 0;
}
