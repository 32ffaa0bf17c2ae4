#pragma once
// SANE's status codes in our terms: HRESULTs for failed calls and the device conditions of a scan loop.
// The only place outside the .cpp files of this layer that knows SANE_Status values.
#include "platform/core/HResult.h"
#include "platform/core/Types.h"

#include <string>

namespace kf::sane {

// The conditions a scanner reports through SANE, with the codes a scanner device object answers for
// them (negative LONGs, so that they travel as failing HRESULTs and pass up unchanged).
namespace Condition {
constexpr LONG Ready = 0;
constexpr LONG Failed = static_cast<LONG>(0xC0000000u);
constexpr LONG NoDocuments = static_cast<LONG>(0xC0000001u);
constexpr LONG WarmingUp = static_cast<LONG>(0xC0000003u);
constexpr LONG Jammed = static_cast<LONG>(0xC0000005u);
constexpr LONG CoverOpen = static_cast<LONG>(0xC0000006u);
constexpr LONG NotFound = static_cast<LONG>(0xC0000007u);
constexpr LONG Locked = static_cast<LONG>(0xC0000008u);
constexpr LONG Cancelled = static_cast<LONG>(0xC0000014u);
} // namespace Condition

// A SANE_Status as an int, so that callers need not include sane.h.
HRESULT toHResult(int saneStatus);
// The condition for the states a scanner reports (no documents, jammed, cover open, warming up, locked,
// cancelled); Condition::Ready for good, Condition::Failed for the rest.
LONG toCondition(int saneStatus);
std::string statusText(int saneStatus);
// Throws HResultError carrying toCondition (when it names a device state) or toHResult, with what and
// SANE's text.
[[noreturn]] void throwSaneStatus(int saneStatus, const std::string& what);

} // namespace kf::sane
