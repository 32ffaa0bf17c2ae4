#pragma once
// The message boxes of a scan job: error prompts and the low-disk box.
#include "scan/ScanJob.h"

#include <string_view>

namespace kf::scan {

// Shows a box of the job and answers the button pressed. The job's open progress dialog owns it, so it
// stands above that dialog; without one the box comes to the front on its own (foreground, topmost).
// Called by the thread that acquires the pages, which is the one that closes the dialog: the owner
// cannot go while the box is up.
int jobMessageBox(const ScanJob& job, std::string_view text, std::string_view caption, unsigned style);

} // namespace kf::scan
