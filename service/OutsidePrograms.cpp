/*
 * Maps each outside program to a fixed path, checks that it can be run and starts it detached. A
 * caller picks a program by its enum value, so the path never comes from caller text; start() does
 * not call exists(), which leaves that check to the caller.
 */
#include "service/OutsidePrograms.h"

#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/shell/Launch.h"
#include "service/Periphery.h"

#include <system_error>

namespace kf::deviceservice {

bool namedObjectExists(const char* name)
{
    // The handle is closed at once, so the check itself does not keep the object open.
    if (const HANDLE object = kf::kobj::openAnyObject(name)) {
        CloseHandle(object);
        return true;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;  // there, but somebody else's
}

OutsideProgramPaths OutsideProgramPaths::installed()
{
    const auto programs = kf::core::folderPath(kf::core::Folder::InstallPrograms);
    // With programs in /a/bin, this gives /a/Fleetdesk Manager/Fleetdesk Manager: folder and
    // program share one name.
    return {.fleetdeskManager = programs.parent_path() / "Fleetdesk Manager" / "Fleetdesk Manager",
            .desktopHelper = programs / "KF_DT",
            .serviceKick = programs / "ServiceKick",
            .fleetdeskSocket = kf::core::folderPath(kf::core::Folder::Runtime) / "TrevalonFleetdesk_Socket"};
}

const std::filesystem::path& OutsideProgramLauncher::path(OutsideProgram program) const
{
    switch (program) {
    case OutsideProgram::FleetdeskManager: return m_paths.fleetdeskManager;
    case OutsideProgram::DesktopHelper: return m_paths.desktopHelper;
    case OutsideProgram::ServiceKick: break;
    }
    return m_paths.serviceKick;
}

bool OutsideProgramLauncher::exists(OutsideProgram program) const
{
    std::error_code error;
    const auto& file = path(program);
    // Links are followed, and a failed lookup counts as not there instead of throwing.
    const auto status = std::filesystem::status(file, error);
    if (error || !std::filesystem::is_regular_file(status)) return false;
    using std::filesystem::perms;
    // One execute bit of the three is enough.
    return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

HRESULT OutsideProgramLauncher::start(OutsideProgram program, const std::vector<std::string>& arguments) const
{
    // The program's path comes first, as argv[0]; an argument containing spaces stays one element.
    std::vector<std::string> argv{path(program).string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return kf::shell::startDetached(argv);
}

std::string OutsideProgramLauncher::userIdentifier() const { return kf::core::userSidText(); }

} // namespace kf::deviceservice
