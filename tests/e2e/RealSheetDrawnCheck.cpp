// The demo scanner's button frame as a user meets it, judged as the dialog tests judge their windows: run
// inside the world of `scripts/demo --hold` (.ci/gallery-real brings it up and runs this program in its
// environment, at scale 1 and 2), it opens the frame with the real configuration pages over the world's
// shipped profiles and links, shows each tab in turn and fails with every drawing problem of each, naming
// the tab, the control and the rule. The program prints the problems it found, one a line.
#include "DrawnCheckReport.h"

#include "config/testing/DemoButtonFrame.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using kf::config::testing::kDemoButtons;
using kf::config::testing::runDemoButtonFrame;

TEST(RealSheetDrawnCheck, EveryTabOfTheDemoScannersButtonFrameIsDrawnWhole)
{
    if (!std::getenv("KEYFOLD_STAGE")) GTEST_SKIP() << "runs inside the demo's world: .ci/gallery-real";
    int tabsJudged = 0;
    // On the screen, where a user meets it.
    ASSERT_NO_FATAL_FAILURE(runDemoButtonFrame(
        [&](PropertyFrame& frame) { tabsJudged = kf::e2e::reportDrawnProblemsOfEveryTab(frame.caption(), frame); },
        {.offscreen = false}));
    EXPECT_EQ(tabsJudged, static_cast<int>(kDemoButtons.size()) + 1) << "a page for each button and the options";
}

} // namespace
