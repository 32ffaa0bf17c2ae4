#pragma once
// Test support for the DeskLink tests: their bus, the stand-in's registration, and its end.
#include <string>

namespace kf::testing {

// Whether this test runs on the DeskLink tests' own bus (the desklink_bus ctest fixture).
bool onDeskLinkBus();
std::string deskLinkStandInProgram();
// Runs the stand-in with "-RegServer" (or "-UnregServer"), as an installation does; its exit status.
int registerDeskLinkStandIn(bool doRegister = true);
// Kills every stand-in that wrote to the journal of the current KEYFOLD_ROOT and waits until each has
// ended and its bus name is gone, so that the next test starts its own.
void endDeskLinkStandIns();

class EndDeskLinkStandInsOnExit {
public:
    EndDeskLinkStandInsOnExit() = default;
    ~EndDeskLinkStandInsOnExit() { endDeskLinkStandIns(); }
    EndDeskLinkStandInsOnExit(const EndDeskLinkStandInsOnExit&) = delete;
    EndDeskLinkStandInsOnExit& operator=(const EndDeskLinkStandInsOnExit&) = delete;
};

} // namespace kf::testing
