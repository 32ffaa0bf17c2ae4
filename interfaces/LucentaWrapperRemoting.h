#pragma once
// The remoting of ILucentaWrapper, for the engine's server and for every process that calls it.
namespace kf::lucenta {

// Registers the interface's proxy and methods (once per process is enough; later calls do nothing).
void registerLucentaWrapperRemoting();

} // namespace kf::lucenta
