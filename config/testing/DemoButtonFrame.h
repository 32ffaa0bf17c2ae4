#pragma once
// The demo scanner's button frame, opened in-process as the tray panel opens it, for the programs that run
// inside the world of `scripts/demo --hold`: the running tray program's handler over the bus, the
// registered page host, a page for each of the demo's buttons and, after them, the options page.
#include "platform/ui/PropertyFrame.h"

#include <functional>
#include <string>
#include <vector>

namespace kf::config::testing {

inline const std::string kDemoDevice = "Keyfold Virtual Scanner";
inline const std::string kDemoDeviceClass = "{11D1D604-C43F-49BD-8C7A-1A0E869347BD}";
inline const std::vector<std::string> kDemoButtons = {"Scan", "Copy", "Email"};

struct ButtonFrameLayout {
    bool optionsPage = true; // the options page after the button pages
    bool offscreen = true;   // placed off the screen; a program that judges what is drawn wants it on it
};

// Opens the frame and runs inside while it is open; inside closes it (OK or Cancel). The remotings the
// tray program registers are registered first: its handler's, and the link broker's, which the store asks
// for the link list when the link cache needs building. Fails the running test (fatally) when a part of
// the frame cannot be made or inside did not run.
void runDemoButtonFrame(const std::function<void(kf::ui::PropertyFrame& frame)>& inside, ButtonFrameLayout layout = {});

// Opens the frame, which opens on the "Scan" button's page, presses Edit... there, lets edit change the
// configuration sheet that opens, then OKs the sheet and the frame. Fails the running test (fatally) when
// the sheet did not open.
void editScanButtonConfiguration(const std::function<void(kf::ui::PropertyFrame& sheet)>& edit, ButtonFrameLayout layout = {});

} // namespace kf::config::testing
