#include "tray/ScanEngine.h"

#include "interfaces/IKF4Scan.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Text.h"
#include "platform/ipc/ServerLifeWatch.h"
#include "tray/ExeModule.h"
#include "tray/ScanEvents.h"

namespace kf::tray {

using kf::core::fieldText;

CScanEngine::CScanEngine(const ScanJobRecord& job, ScanProcessReserve& scanProcesses)
    : m_job(job), m_scanProcesses(scanProcesses), m_deviceClass(job.hardware.clsid), m_eventIndex(job.eventIndex)
{
}

bool CScanEngine::Run()
{
    ComPtr<IKF4Scan> scan;
    std::string failure;
    HRESULT hr = m_scanProcesses.take(scan, &failure);
    if (FAILED(hr)) {
        WriteLog("CScanEngine::Run CoCreateInstance(KF4Scan) failed 0x%08X\r\n", static_cast<unsigned>(hr));
        m_errorCode = static_cast<DWORD>(hr);
        m_errorText = failure;
        return false;
    }
    BSTR errorText;
    {
        ComPtr<CKF4ScanEvents> sink = CKF4ScanEvents::make();
        // The call has no time limit of its own: a job lasts as long as its sheets. A scan process that stops
        // answering the bus (stopped, frozen) is ended by the watch, which ends the call.
        const kf::ipc::ServerLifeWatch watch(scan.get(), kSignOfLifeIntervalMs, kSignOfLifeLimitMs);
        hr = scan->Scan(m_deviceClass, fieldText(m_job.hardware.shortName), fieldText(m_job.hardware.name),
                        m_eventIndex, fieldText(m_job.eventName), static_cast<IKF4ScanEvents*>(sink.get()),
                        &m_conversionError, &errorText, &m_errorCode);
        m_scanProcessStoppedAnswering = FAILED(hr) && watch.hasEndedServer();
    }
    scan = nullptr;
    if (FAILED(hr)) {
        // The scan process is gone or could not be called: its outs mean nothing.
        WriteLog("CScanEngine::Run Scan failed 0x%08X\r\n", static_cast<unsigned>(hr));
        m_lostScanProcess = true;
        m_errorCode = static_cast<DWORD>(hr);
        m_conversionError = 0;
        m_errorText.clear();
        if (m_scanProcessStoppedAnswering) {
            m_errorText = "The scan program (JobRunner) stopped answering for " + std::to_string(kSignOfLifeLimitMs / 1000) +
                          " seconds during the job and was ended.";
            WriteLog("CScanEngine::Run %s\r\n", m_errorText.c_str());
        }
        return false;
    }
    m_errorText = errorText;
    WriteLog("CScanEngine::Run Scan answered error 0x%08X, conversion error %u, text '%s'\r\n",
             static_cast<unsigned>(m_errorCode), static_cast<unsigned>(m_conversionError), m_errorText.c_str());
    return m_errorCode == 0;
}

} // namespace kf::tray
