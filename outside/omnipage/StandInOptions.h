#pragma once
// Position 73 of the stand-in's document: the options dialog over the engine's settings, run modally on the
// GUI thread. Without a user it is answered by the description file's "options" line, or cancelled at once
// when there is no display to show it on.
#include "platform/core/HResult.h"
#include "platform/ui/ModalRunner.h"

namespace kf::omnipage {

// Shows the options dialog; S_OK after OK, S_FALSE after Cancel, E_FAIL when it cannot be shown.
HRESULT showOptionsDialog();

// Runs the options dialog as the description file answers it, or cancels it when nobody can.
class UnattendedOptions final : public kf::ui::ModalRunner {
public:
    int run(kf::ui::ModalSession& session) override;
};

} // namespace kf::omnipage
