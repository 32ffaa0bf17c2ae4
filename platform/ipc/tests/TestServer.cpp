// The local server of the bus tests: serves TestService (multiple use) and TestSingle (single use) and
// ends when no client has held an object for KF_TEST_IDLE_MS (1200 ms unless given). "-RegServer" and
// "-UnregServer" write and remove its classes in the class table.
#include "platform/com/LocalServer.h"
#include "platform/core/Text.h"
#include "platform/ipc/LocalServer.h"
#include "platform/ipc/tests/TestInterfaces.h"
#include "platform/msg/Message.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    const auto& table = kf::testing::testServerTable();
    if (const auto hr = kf::com::handleRegistrationSwitch(argc, argv, table)) return SUCCEEDED(*hr) ? 0 : 1;
    kf::testing::registerTestRemoting();
    // One class registered from the class table, the other through a class object, as COM servers do.
    DWORD multiple = 0, single = 0;
    const auto factory = kf::com::ClassFactory::make(&kf::testing::createTestService);
    if (FAILED(kf::ipc::registerClassObject(table.classes[0], kf::ipc::ClassUse::Multiple, &multiple)) ||
        FAILED(CoRegisterClassObject(kf::testing::CLSID_TestSingle, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &single)))
        return 1;
    const char* idle = std::getenv("KF_TEST_IDLE_MS");
    kf::ipc::exitWhenUnused(static_cast<DWORD>(kf::core::parseInteger(idle ? idle : "").value_or(1200)));
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    CoRevokeClassObject(single);
    kf::ipc::revokeClassObject(multiple);
    return 0;
}
