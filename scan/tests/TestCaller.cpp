// Plays the tray program's scan thread for one job: creates KF4Scan with CoCreateInstance(CLSCTX_LOCAL_SERVER),
// passes a recording sink and calls Scan with the script given as its only argument (the event name).
// Prints "hr status conversion-error text" and exits 0 when the call succeeded.
#include "interfaces/IKF4Scan.h"
#include "platform/com/Activation.h"
#include "scan/tests/ScanTestSupport.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) return 64;
    kf::scan::registerKF4ScanRemoting();
    ComPtr<IKF4Scan> scan;
    HRESULT hr = CoCreateInstance(CLSID_KF4Scan, nullptr, CLSCTX_LOCAL_SERVER, IKF4Scan::iid, scan.putVoid());
    DWORD status = 0, conversionError = 0;
    BSTR text;
    if (SUCCEEDED(hr)) {
        const auto sink = kf::scan::testing::RecordingScanSink::make();
        hr = scan->Scan(GUID{}, "Caller", "Caller scanner", 0xFFFE, argv[1], sink.get(), &conversionError, &text, &status);
    }
    std::printf("0x%08X 0x%08X %u %s\n", static_cast<unsigned>(hr), static_cast<unsigned>(status), static_cast<unsigned>(conversionError), text.c_str());
    return SUCCEEDED(hr) ? 0 : 1;
}
