#pragma once
// The controls of a link page that set up the peer checks: the CA file's "Browse..." button.
#include "links/framework/pages/CheckedEdit.h"
#include "platform/ui/Dialog.h"

namespace kf::links::pages {

// Lets the user pick a CA file (certificate files first) and commits it to the field as its focus loss
// would; true when the field took a new value. The dialog opens in the folder of the current one.
bool BrowseCaFile(kf::ui::Dialog& dialog, CheckedEdit& field);

} // namespace kf::links::pages
