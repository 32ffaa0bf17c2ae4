#pragma once
// Outgoing calls: sends a method call and waits for its answer while the calling thread keeps serving calls
// to the objects it exported. Private to this layer.
#include "platform/core/HResult.h"

#include <QDBusMessage>

namespace kf::ipc::detail {

class Bus;

struct CallOutcome {
    HRESULT channel = S_OK;  // a failure of the channel itself, or S_OK when the answer is in reply
    QDBusMessage reply;
};

CallOutcome callAndWait(Bus& bus, const QDBusMessage& call, int timeoutMs);

} // namespace kf::ipc::detail
