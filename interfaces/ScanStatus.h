#pragma once
// The words a scan job passes to its caller's sink: status kinds, the UpdateStatus pairs, and how the
// conversion component's status posts to the job's user window map onto them. Shared by JobRunner and the
// tray program's sink.
#include "platform/core/Types.h"

#include <optional>

namespace kf::scan {

// Status kinds (dwType of AddStatusNow*, dwwParam of UpdateStatus).
constexpr DWORD kStatusProgress = 0x33330000;  // an ordinary line; also completion
constexpr DWORD kStatusWarning = 0x33330001;   // needs the user's attention
constexpr DWORD kStatusFailure = 0x33330002;
constexpr DWORD kStatusConversion3 = 0x33330003;  // forwarded conversion status, code 3
constexpr DWORD kStatusConversion4 = 0x33330004;  // forwarded conversion status, code 4
constexpr DWORD kStatusConversion1 = 0x33330005;  // forwarded conversion status, code 1
constexpr DWORD kStatusOcrPercent = 0x33330006;   // OCR progress; the answer 1 asks the job to stop OCR
// UpdateStatus(kAcquisitionPass, 0) when a pass of page acquisition starts or the driver starts waiting
// for the page worker, (kAcquisitionPass, 1) when a pass or the job ends.
constexpr DWORD kAcquisitionPass = 0x77;

// The message the conversion component posts to the job's user window: wParam a code 1-4, lParam a value.
constexpr std::uint32_t WM_CONVERSION_STATUS = 0x0400 + 12;  // WM_USER + 12

// What a conversion status code becomes at the sink: the UpdateStatus kind, and whether the poster waits
// for the sink's answer (only code 2, the OCR percentage, can ask the job to stop). Nothing for codes
// outside 1-4: they reach nobody and answer 0.
struct ForwardedStatus {
    DWORD kind;
    bool answerAsked;
};
constexpr std::optional<ForwardedStatus> forwardedConversionStatus(WPARAM code)
{
    switch (code) {
    case 1: return ForwardedStatus{kStatusConversion1, false};
    case 2: return ForwardedStatus{kStatusOcrPercent, true};
    case 3: return ForwardedStatus{kStatusConversion3, false};
    case 4: return ForwardedStatus{kStatusConversion4, false};
    default: return std::nullopt;
    }
}

// Whether a sink forwards an UpdateStatus pair to its status window. The scan process passes the
// acquisition-pass pair and the forwarded conversion kinds, each with a plain number; the status window
// reads the value of kinds 0x33330000-2 as a record address in its own process, so a pair of those kinds
// (or any other) coming from another process is refused with E_INVALIDARG.
constexpr bool isForwardableStatus(DWORD dwwParam, DWORD /*dwlParam*/)
{
    return dwwParam == kAcquisitionPass || (dwwParam >= kStatusConversion3 && dwwParam <= kStatusOcrPercent);
}

} // namespace kf::scan
