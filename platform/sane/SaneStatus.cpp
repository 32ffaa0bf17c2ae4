/*
 * Maps SANE status numbers to HRESULTs, to device conditions and to readable text. The three
 * lookups are independent of each other, and throwSaneStatus() joins them into one exception.
 * Codes without a mapping of their own end as E_FAIL or Condition::Failed.
 */
#include "platform/sane/SaneStatus.h"

#include <sane/sane.h>

using kf::core::HResultError;

namespace kf::sane {
namespace {

// Statuses that newer backends report; the installed header keeps them out of its enumeration.
constexpr int kWarmingUp = 12;
constexpr int kHardwareLocked = 13;

} // namespace

HRESULT toHResult(int saneStatus)
{
    switch (saneStatus) {
    case SANE_STATUS_GOOD: return S_OK;
    case SANE_STATUS_UNSUPPORTED: return E_NOTIMPL;
    case SANE_STATUS_CANCELLED: return E_ABORT;
    case SANE_STATUS_INVAL: return E_INVALIDARG;
    case SANE_STATUS_NO_MEM: return E_OUTOFMEMORY;
    case SANE_STATUS_ACCESS_DENIED: return E_ACCESSDENIED;
    case SANE_STATUS_DEVICE_BUSY: return HRESULT_FROM_WIN32(ERROR_BUSY);
    case SANE_STATUS_IO_ERROR: return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    default: return E_FAIL;
    }
}

LONG toCondition(int saneStatus)
{
    if (saneStatus == kWarmingUp) return Condition::WarmingUp;
    if (saneStatus == kHardwareLocked) return Condition::Locked;
    switch (saneStatus) {
    case SANE_STATUS_GOOD: return Condition::Ready;
    case SANE_STATUS_NO_DOCS: return Condition::NoDocuments;
    case SANE_STATUS_JAMMED: return Condition::Jammed;
    case SANE_STATUS_COVER_OPEN: return Condition::CoverOpen;
    case SANE_STATUS_CANCELLED: return Condition::Cancelled;
    default: return Condition::Failed;
    }
}

std::string statusText(int saneStatus)
{
    // Answered before sane_strstatus, so these two texts do not depend on whether the installed
    // library knows the codes.
    if (saneStatus == kWarmingUp) return "Lamp not ready, please retry";
    if (saneStatus == kHardwareLocked) return "Scanner mechanism locked for transport";
    return sane_strstatus(static_cast<SANE_Status>(saneStatus));
}

void throwSaneStatus(int saneStatus, const std::string& what)
{
    const LONG condition = toCondition(saneStatus);
    // A device condition wins over the general code: a cancelled scan throws Condition::Cancelled
    // and not E_ABORT, while an I/O error has no condition and throws ERROR_READ_FAULT as an
    // HRESULT. Pass failing statuses only, because good would be thrown as S_OK.
    const HRESULT hr = condition != Condition::Failed && condition != Condition::Ready ? condition : toHResult(saneStatus);
    throw HResultError(hr, what + ": " + statusText(saneStatus));
}

} // namespace kf::sane
