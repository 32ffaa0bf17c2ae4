#pragma once
// A daemon run in the foreground by a test, as its foreground command runs it.
#include <string>
#include <vector>

namespace kf::service::testing {

// Starts the program and waits up to 20 s until it serves, that is until its running-service record for
// unit exists (clients asking before would have activation start a second one). Answers its pid, or -1
// when it did not come up (it is then ended).
int startForegroundService(const std::vector<std::string>& command, const std::string& unit);

// Kills the service (when pid > 0) and every server the launcher recorded starting, and reaps the service.
void endForegroundService(int pid);

} // namespace kf::service::testing
