// kfregsvr [-u] [-i COMMANDLINE] MODULE...: registers (or with -u unregisters) the classes of plug-in
// modules by calling their DllRegisterServer (DllUnregisterServer). With -i it calls the module's
// DllInstall instead, with install TRUE (FALSE with -u) and the command line ("user" registers for the
// current user only). Exit status 0 when every module succeeded.
#include "platform/com/Registrar.h"

int main(int argc, char** argv)
{
    return kf::com::runRegistrar(std::vector<std::string>(argv + 1, argv + argc));
}
