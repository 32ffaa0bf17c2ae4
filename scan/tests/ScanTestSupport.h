#pragma once
// Helpers of the scan-process tests: sinks that play the tray program's part, script files, and the
// programs under test.
#include "interfaces/IKF4Scan.h"
#include "platform/com/ComObject.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kf::scan::testing {

// One call the sink received.
struct SinkCall {
    std::string method;  // "AddStatusNow3" ... "UpdateStatus"
    DWORD type = 0;      // dwType, or dwwParam
    DWORD timeOut = 0;   // dwTimeOut, or dwlParam
    DWORD format = 0;
    std::string text;
    DWORD value = 0;
    bool operator==(const SinkCall&) const = default;
};
void PrintTo(const SinkCall& call, std::ostream* out);

// The tray's part: records every call; UpdateStatus refuses pairs the tray does not forward
// (isForwardableStatus) with E_INVALIDARG and answers the others with dwlParam + kAnswerOffset.
class RecordingScanSink final : public kf::com::ComObject<RecordingScanSink, IKF4ScanEvents> {
public:
    static constexpr DWORD kAnswerOffset = 1000;
    // From now on UpdateStatus answers forwarded pairs with answer, as the tray answers 0 while nobody
    // cancels (a non-zero answer to an OCR percent cancels the recognition).
    void answerUpdatesWith(DWORD answer)
    {
        m_fixedAnswer = answer;
        m_answersFixed = true;
    }

    HRESULT AddStatusNow3(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat) override;
    HRESULT AddStatusNow4(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat, const BSTR& bstrText) override;
    HRESULT AddStatusNow5(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat, const BSTR& bstrText, DWORD dwValue) override;
    HRESULT UpdateStatus(DWORD dwwParam, DWORD dwlParam, DWORD* pdwResult) override;

    std::vector<SinkCall> calls() const;
    // The value of the script's report with that tag ("pid", "forward" ...), the first one.
    std::optional<DWORD> reported(const std::string& tag) const;
    // The name of the script's report "tag=name".
    std::optional<std::string> reportedName(const std::string& tag) const;
    // Waits until the script has reported tag (a value or a name); false after timeout.
    bool waitForReport(const std::string& tag, std::chrono::milliseconds timeout) const;

private:
    HRESULT record(SinkCall call);
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SinkCall> m_calls;
    std::atomic<DWORD> m_fixedAnswer{0};
    std::atomic<bool> m_answersFixed{false};
};

// An object that answers IUnknown and nothing the scan process knows.
struct IUnrelated : IUnknown {
    static constexpr IID iid = makeGuid("8A4C2E51-7B3D-4F60-9E12-3C5D7A9B1F01");
    virtual HRESULT Nothing() = 0;
};
class UnrelatedObject final : public kf::com::ComObject<UnrelatedObject, IUnrelated> {
public:
    HRESULT Nothing() override { return S_OK; }
};

// Writes a script below the current KEYFOLD_ROOT and answers its path.
std::string writeScript(const std::string& name, const std::string& text);

// The programs under test.
std::string scriptedRunnerProgram();
std::string jobRunnerProgram();
std::string testCallerProgram();
std::string kfregProgram();

// Registers the scripted runner as KF4Scan in the current KEYFOLD_ROOT (its "-RegServer").
bool registerScriptedRunner();

// Waits until the process has ended; false when it still runs after timeout.
bool waitForProcessEnd(int pid, std::chrono::milliseconds timeout);

} // namespace kf::scan::testing
