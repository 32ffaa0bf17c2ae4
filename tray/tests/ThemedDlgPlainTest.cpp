// The themed dialog base in a program without an application object: no theme support at all.
#include "tray/ThemedDlg.h"

#include "platform/ui/Messages.h"

#include <gtest/gtest.h>

namespace {

TEST(ThemedDlg, WithoutThemeSupportAnswersOneAndTouchesNothing)
{
    CThemedDlg themed;
    EXPECT_EQ(themed.EnableThemeDialogTexture(kf::ui::Window(), kf::ui::ETDT_ENABLETAB), 1);
}

} // namespace
