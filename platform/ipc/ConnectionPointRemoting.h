#pragma once
// The bus remoting of IConnectionPointContainer and IConnectionPoint: a client in another process finds an
// object's event point and advises a sink of its own, which the call exports from the calling thread, so
// the events reach that thread while it waits in a call to the object.
namespace kf::ipc {

// Registers both interfaces (idempotent); every process that uses them across the bus calls it first.
void registerConnectionPointRemoting();

} // namespace kf::ipc
