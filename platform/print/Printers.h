#pragma once
// The printers the user can print to, as the print system (CUPS) lists them: local queues and queues
// shared by other servers.
#include <optional>

namespace kf::print {

// The number of printers the print system lists for the user; nothing when it lists none (no printer,
// or no print server to ask), since then the count cannot be told apart from a failure. Any thread;
// it may wait for the print server.
std::optional<int> countPrinters();

} // namespace kf::print
