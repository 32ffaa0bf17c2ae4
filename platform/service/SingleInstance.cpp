/*
 * Every claim result except OwnedByAnother counts as being the only instance.
 */
#include "platform/service/SingleInstance.h"

#include "platform/ipc/LocalServer.h"

namespace kf::service {

bool isOnlyInstance() { return kf::ipc::claimProgramName() != kf::ipc::NameClaim::OwnedByAnother; }

} // namespace kf::service
