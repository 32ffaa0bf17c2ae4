#include "tray/ScanProcessReserve.h"

#include "platform/com/Activation.h"
#include "platform/ipc/Activation.h"
#include "tray/ExeModule.h"

#include <chrono>

namespace kf::tray {

namespace {

HRESULT createScanObject(ComPtr<IKF4Scan>& scan)
{
    return CoCreateInstance(CLSID_KF4Scan, nullptr, CLSCTX_LOCAL_SERVER, IKF4Scan::iid, scan.putVoid());
}

} // namespace

ScanProcessReserve::~ScanProcessReserve()
{
    close();
    if (m_starter.joinable()) m_starter.join();
}

void ScanProcessReserve::open()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = false;
    }
    replenish();
}

void ScanProcessReserve::replenish()
{
    std::lock_guard lock(m_mutex);
    if (!m_closed && !m_starting && !m_ready) startLocked();
}

void ScanProcessReserve::startLocked()
{
    // The previous starter has finished its work (m_starting is false), so joining it does not wait.
    if (m_starter.joinable()) m_starter.join();
    m_starting = true;
    m_starter = std::thread([this] { prepare(); });
}

void ScanProcessReserve::prepare()
{
    const bool com = SUCCEEDED(CoInitialize(nullptr));
    ComPtr<IKF4Scan> scan;
    const HRESULT hr = createScanObject(scan);
    if (FAILED(hr)) WriteLog("ScanProcessReserve: no scan process kept ready, 0x%08X\r\n", static_cast<unsigned>(hr));
    ComPtr<IKF4Scan> unused;
    {
        std::lock_guard lock(m_mutex);
        m_starting = false;
        if (m_closed) unused = std::move(scan);
        else m_ready = std::move(scan);
    }
    m_changed.notify_all();
    unused = nullptr;
    if (com) CoUninitialize();
}

HRESULT ScanProcessReserve::take(ComPtr<IKF4Scan>& scan, std::string* failure)
{
    scan = nullptr;
    ComPtr<IKF4Scan> ready;
    {
        std::unique_lock lock(m_mutex);
        // A process being started is waited for rather than started twice: it is there sooner. One that does
        // not come in time is left to its starter, and the job starts its own.
        m_changed.wait_for(lock, std::chrono::milliseconds(kStartWaitMs), [this] { return !m_starting || m_ready; });
        ready = std::move(m_ready);
    }
    if (ready) {
        // The ready process may have ended, been killed or be stopped since it was started: it runs the job
        // only when it answers now.
        const HRESULT answer = kf::ipc::checkServerAnswers(ready.get(), kLivenessMs);
        if (SUCCEEDED(answer)) {
            scan = std::move(ready);
            return S_OK;
        }
        WriteLog("ScanProcessReserve: the ready scan process did not answer, 0x%08X; a new one is started\r\n",
                 static_cast<unsigned>(answer));
        if (answer == RPC_E_TIMEOUT) kf::ipc::endServerProcess(ready.get());
        ready = nullptr;
    }
    const HRESULT hr = createScanObject(scan);
    if ((hr == CO_E_SERVER_EXEC_FAILURE || hr == RPC_E_TIMEOUT) && failure)
        *failure = "The scan program did not start or did not answer in time.";
    return hr;
}

void ScanProcessReserve::close()
{
    ComPtr<IKF4Scan> held;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        held = std::move(m_ready);
    }
    m_changed.notify_all();
}

} // namespace kf::tray
