#pragma once
// The programs of the same maker that the service starts but that are not part of this system, and the
// launcher that starts them. The launcher knows a fixed table of paths: no command line is ever built or
// split, and no outside text can name a program.
#include "platform/core/HResult.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kf::deviceservice {

enum class OutsideProgram {
    FleetdeskManager,  // network scanner management
    DesktopHelper,     // KF_DT
    ServiceKick,       // takes over when an installer stops the service
};

// The table of program paths and of the Fleetdesk Manager's socket.
struct OutsideProgramPaths {
    std::filesystem::path fleetdeskManager;
    std::filesystem::path desktopHelper;
    std::filesystem::path serviceKick;
    std::filesystem::path fleetdeskSocket;
    // The installation's: ServiceKick and KF_DT beside the programs, the Fleetdesk Manager in its own
    // folder beside the programs' folder, the socket in the user's runtime folder.
    static OutsideProgramPaths installed();
};

class OutsideProgramLauncher {
public:
    explicit OutsideProgramLauncher(OutsideProgramPaths paths) : m_paths(std::move(paths)) {}

    const OutsideProgramPaths& paths() const { return m_paths; }
    const std::filesystem::path& path(OutsideProgram program) const;
    // The program is there: a regular file this user may run.
    bool exists(OutsideProgram program) const;
    // Starts the program with the arguments, each one argument as it stands, detached in this user's
    // session. The error that kept it from starting.
    HRESULT start(OutsideProgram program, const std::vector<std::string>& arguments = {}) const;
    // The user's identifier as text.
    std::string userIdentifier() const;

private:
    OutsideProgramPaths m_paths;
};

} // namespace kf::deviceservice
