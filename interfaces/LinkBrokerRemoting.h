#pragma once
// The remoting of ILinkBroker: every process that talks to the link broker across the bus (the broker
// itself, the scan process, the tray program, the settings store's clients) calls this once at start.
namespace kf::link {

void registerLinkBrokerRemoting();

} // namespace kf::link
