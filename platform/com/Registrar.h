#pragma once
// Registering plug-in modules: kfregsvr's work, callable in any process. A module is loaded for the call
// and released after it, so a module this process already uses stays as it is.
#include <string>
#include <vector>

namespace kf::com {

// Runs kfregsvr's command line without the program name: [-u] [-i COMMANDLINE] MODULE... Registers each
// module by calling its DllRegisterServer (DllUnregisterServer with -u), or with -i its DllInstall, with
// install TRUE (FALSE with -u) and the command line. Answers 0 when every module succeeded, 1 when one
// failed and 2 for a command line it does not take; each failure is written to standard error.
int runRegistrar(const std::vector<std::string>& arguments);

} // namespace kf::com
