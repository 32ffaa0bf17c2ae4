/*
 * Turns the status numbers of the SANE library into the two kinds of code the rest of the program
 * works with, and into text. A state of the scanner itself becomes a device status, and a failed
 * call becomes an HRESULT. The throwing function joins the two, preferring the device status
 * because it tells the user more.
 */
#include "outside/sane/SaneStatus.h"

#include "service/IKFTDevice.h"

#include <sane/sane.h>

using kf::core::HResultError;

namespace kf::sanedevice {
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

LONG toDeviceStatus(int saneStatus)
{
    using namespace kf::device;
    // Tested ahead of the switch: 12 and 13 would otherwise reach its default and come out as
    // Failed.
    if (saneStatus == kWarmingUp) return Status::LampWarmingUp;
    if (saneStatus == kHardwareLocked) return Status::Locked;
    switch (saneStatus) {
    case SANE_STATUS_GOOD: return 0;
    case SANE_STATUS_NO_DOCS: return Status::NoPaper;
    case SANE_STATUS_JAMMED: return Status::PaperJam;
    case SANE_STATUS_COVER_OPEN: return Status::LidOpen;
    case SANE_STATUS_CANCELLED: return Status::Cancelled;
    default: return Status::Failed;
    }
}

std::string statusText(int saneStatus)
{
    if (saneStatus == kWarmingUp) return "Lamp not ready, please retry";
    if (saneStatus == kHardwareLocked) return "Scanner mechanism locked for transport";
    return sane_strstatus(static_cast<SANE_Status>(saneStatus));
}

void throwSaneStatus(int saneStatus, const std::string& what)
{
    const LONG device = toDeviceStatus(saneStatus);
    // A jam is thrown as PaperJam, while SANE_STATUS_INVAL has no device status of its own, comes
    // back as Failed and is thrown as E_INVALIDARG.
    const HRESULT hr = device != kf::device::Status::Failed && device != 0 ? device : toHResult(saneStatus);
    throw HResultError(hr, what + ": " + statusText(saneStatus));
}

} // namespace kf::sanedevice
