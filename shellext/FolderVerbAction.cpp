// FolderVerbAction: what a file manager runs from the folder command's action files (see
// FolderVerbCommand.h for the command line and the exit status).
#include "platform/ui/Application.h"
#include "shellext/FolderVerbCommand.h"

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Only the button menu needs windows; the commands and the usage run without a display.
    std::unique_ptr<kf::ui::Application> application;
    return kf::shellext::runFolderVerbCommand(arguments, [&] { application = std::make_unique<kf::ui::Application>(argc, argv); });
}
