#pragma once
// What FolderVerbAction does with its command line (the arguments after the program name):
//   --command 1|2 FOLDER...   "For all configurations" (1) or "For new and default configurations" (2)
//   --buttons FOLDER...        the buttons submenu at the mouse pointer; the chosen button is set
// The class comes from the class table, as a file manager's extension host would create it. --buttons
// calls makeWindows (when given) just before the menu is shown, so that a program makes its application
// object only when it shows a window. Answers the exit status: 0 done or nothing chosen, 1 the command
// could not write (logged with the key) or the folder's path is longer than a link keeps (logged), 2 wrong
// usage or no class.
#include <functional>
#include <string>
#include <vector>

namespace kf::shellext {

int runFolderVerbCommand(const std::vector<std::string>& arguments, const std::function<void()>& makeWindows = {});

} // namespace kf::shellext
