#include "platform/service/SingleInstance.h"

namespace kf::service {

// TODO: ask the ipc layer whether this process got its program's bus name once the layer offers that
// call; until then every instance counts as the only one, and a second one is served by its own name.
bool isOnlyInstance() { return true; }

} // namespace kf::service
