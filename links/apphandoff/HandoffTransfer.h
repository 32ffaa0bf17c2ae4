#pragma once
// The send-to-application link's transfer: the settings of the invocation's configuration (or the global
// ones), then one start of the user's program for the whole job or one per file, with the files or a job
// file that lists them. Every step goes to the job log.
#include "links/apphandoff/HandoffSettings.h"
#include "links/framework/LinkTransfer.h"

namespace kf::apphandoff {

// The settings a transfer uses: the configuration's link key when it names a program, else the global key.
HandoffSettings transferSettings(const kf::links::LinkTransfer& transfer);

// The transfer as the framework runs it in place of an agent. A failure leaves the result line's count 0.
HRESULT handOff(kf::links::LinkTransfer& transfer);

} // namespace kf::apphandoff
