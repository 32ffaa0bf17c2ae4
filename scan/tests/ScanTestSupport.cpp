/*
 * Records what a scan job sends to its caller and lets a test look it up or wait for it, and also
 * writes scripts and watches processes. The sink methods all store their call through record,
 * which wakes waitForReport, while the lookups scan the same list under the same mutex. Scripted
 * reports are told from ordinary status lines by their format and, for values, a zero time-out.
 * Scripts land in the folder where runScriptedJob resolves relative names, so both sides need the
 * same KEYFOLD_ROOT.
 */
#include "scan/tests/ScanTestSupport.h"

#include "interfaces/ScanStatus.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "scan/tests/ScriptedJob.h"

#include <algorithm>
#include <thread>

namespace kf::scan::testing {

void PrintTo(const SinkCall& call, std::ostream* out)
{
    *out << call.method << std::hex << "(0x" << call.type << ", " << std::dec << call.timeOut << ", " << call.format
         << ", \"" << call.text << "\", " << call.value << ")";
}

HRESULT RecordingScanSink::record(SinkCall call)
{
    {
        // The inner scope releases the mutex before the notification, so a woken waiter can take
        // it at once.
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT RecordingScanSink::AddStatusNow3(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat)
{
    return record({"AddStatusNow3", dwType, dwTimeOut, dwFormat, {}, 0});
}

HRESULT RecordingScanSink::AddStatusNow4(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat, const BSTR& bstrText)
{
    return record({"AddStatusNow4", dwType, dwTimeOut, dwFormat, bstrText, 0});
}

HRESULT RecordingScanSink::AddStatusNow5(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat, const BSTR& bstrText, DWORD dwValue)
{
    return record({"AddStatusNow5", dwType, dwTimeOut, dwFormat, bstrText, dwValue});
}

HRESULT RecordingScanSink::UpdateStatus(DWORD dwwParam, DWORD dwlParam, DWORD* pdwResult)
{
    // Recorded before the check, so refused pairs show up in calls() too.
    record({"UpdateStatus", dwwParam, dwlParam, 0, {}, 0});
    if (!isForwardableStatus(dwwParam, dwlParam)) return E_INVALIDARG;
    // By default a value of 5 is answered with 1005. The flag is read before the fixed answer, and
    // answerUpdatesWith stores them in the opposite order, so a call that sees the flag also sees
    // its answer.
    if (pdwResult) *pdwResult = m_answersFixed ? m_fixedAnswer.load() : dwlParam + kAnswerOffset;
    return S_OK;
}

std::vector<SinkCall> RecordingScanSink::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::optional<DWORD> RecordingScanSink::reported(const std::string& tag) const
{
    std::lock_guard lock(m_mutex);
    // The time-out test matters because the "calls" step sends the same method and format with
    // time-out 4, and its text could equal a tag.
    for (const auto& call : m_calls)
        if (call.method == "AddStatusNow5" && call.format == kReportFormat && call.text == tag && call.timeOut == 0)
            return call.value;
    return std::nullopt;
}

std::optional<std::string> RecordingScanSink::reportedName(const std::string& tag) const
{
    std::lock_guard lock(m_mutex);
    // Including the "=" keeps a tag from matching a longer one that starts alike. A report "busy="
    // gives an empty string, not nullopt.
    for (const auto& call : m_calls)
        if (call.method == "AddStatusNow4" && call.format == kReportFormat && call.text.starts_with(tag + "="))
            return call.text.substr(tag.size() + 1);
    return std::nullopt;
}

bool RecordingScanSink::waitForReport(const std::string& tag, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reads m_calls directly because wait_until runs it with m_mutex held; calling reported() here
    // would lock that mutex a second time. It is also tested before the first sleep, so an earlier
    // report counts.
    const auto seen = [&] {
        return std::any_of(m_calls.begin(), m_calls.end(), [&](const SinkCall& call) {
            return call.format == kReportFormat && call.timeOut == 0 && (call.text == tag || call.text.starts_with(tag + "="));
        });
    };
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, deadline, seen);
}

std::string writeScript(const std::string& name, const std::string& text)
{
    const auto path = kf::core::keyfoldRoot() / "scripts" / name;
    kf::testing::writeTestFile(path, text);
    return path.string();
}

std::string scriptedRunnerProgram() { return KF_SCRIPTED_RUNNER; }
std::string jobRunnerProgram() { return KF_JOB_RUNNER; }
std::string testCallerProgram() { return KF_TEST_CALLER; }
std::string kfregProgram() { return KF_KFREG; }

bool registerScriptedRunner() { return kf::testing::runProgram({scriptedRunnerProgram(), "-RegServer"}) == 0; }

bool waitForProcessEnd(int pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The process is looked up before the deadline is checked, so one that has already ended gives
    // true even with a zero timeout.
    while (kf::core::processStartTime(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace kf::scan::testing
