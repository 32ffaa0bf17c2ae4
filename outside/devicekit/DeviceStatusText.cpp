/*
 * Turns a status into the English text that DeviceObject::GetStatusText hands out, after the
 * engine has had its chance to replace the status. Device statuses and HRESULTs share one LONG, so
 * a value the switch does not name is looked up as an HRESULT message.
 */
#include "outside/devicekit/DeviceEngine.h"

#include "interfaces/IKFTDevice.h"
#include "platform/core/HResult.h"

namespace kf::devicekit {

std::string deviceStatusText(LONG status)
{
    using namespace kf::device;
    switch (status) {
    case Status::Ok: return "Ready";
    case Status::PaperPresent: return "Paper present";
    case Status::NoPaper: return "No documents in the feeder";
    case Status::LampWarmingUp: return "The lamp is warming up";
    case Status::PaperJam: return "Paper jam";
    case Status::LidOpen: return "The lid is open";
    case Status::NotFound: return "The scanner was not found";
    case Status::Locked: return "The scanner is locked";
    case Status::InternalFault: return "Internal scanner fault";
    case Status::Cancelled: return "Cancelled";
    case Status::FeederNeedsCleaning: return "The feeder needs cleaning";
    case Status::DoubleFeed: return "Double feed";
    default: return kf::core::messageForHResult(status);
    }
}

} // namespace kf::devicekit
