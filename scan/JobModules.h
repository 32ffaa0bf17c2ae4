#pragma once
// The plug-in modules every scan job of this process loads the same way, whatever its profile: the
// scanner device classes', the conversion component's and the settings store's.
#include "platform/core/Guid.h"

#include <cstddef>
#include <vector>

namespace kf::scan {

// The classes whose modules a job loads: every class of the scanner device category, the conversion
// component and the settings store. A class that cannot be found is left out (the job reports it).
std::vector<CLSID> JobModuleClasses();

// Loads the module of each class by taking its class object, which makes no device object and opens no
// scanner (another program may be using it), and reads no setting, so a job still reads its settings as
// they are when it starts. A loaded module stays for the life of the process; the job's own creations
// then find it there (or wait for the one module being loaded). Any thread. Answers how many modules
// could be loaded; a failure is logged and left to the job.
std::size_t LoadJobModules();

} // namespace kf::scan
