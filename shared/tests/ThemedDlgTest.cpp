// The themed dialog base on the real style: a page in a frame takes the tab background when themed.
#include "shared/ThemedDlg.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Theme.h"
#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

using namespace kf::ui;

namespace {

class ThemedPage : public Dialog, public CThemedDlg {
public:
    ThemedPage() : Dialog(DialogTemplate{126, "", 80, 40, kChild, {}, {{223, ControlKind::Edit, "", {5, 5, 60, 12}, kTabStop}}}) {}
    // Starts as a failure so that a page whose onInitDialog did not run matches neither expected
    // answer, S_OK or 1.
    HRESULT result = E_UNEXPECTED;

protected:
    bool onInitDialog() override
    {
        // Asked here because the page's window exists by now.
        result = EnableThemeDialogTexture(window(), ETDT_ENABLETAB);
        return true;
    }
};

class ThemedDlgTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.create()); }
    // The style belongs to the whole application, so a test that switches it would affect the next
    // one. TearDown also runs when a test body stops at a failed ASSERT.
    void TearDown() override { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    // Declared before host, so the root is in place first and goes last.
    kf::testing::TempRoot root;
    Dialog host{DialogTemplate{100, "Host", 100, 60, kCaption, {}, {}}};
};

TEST_F(ThemedDlgTest, AThemedApplicationGivesThePageTheTabBackgroundAndTheKitsAnswer)
{
    ThemedPage page;
    ASSERT_TRUE(page.create(host.window()));
    EXPECT_EQ(page.result, S_OK);
    EXPECT_TRUE(hasThemeDialogTexture(page.window()));
}

TEST_F(ThemedDlgTest, WithoutAVisualStyleTheAnswerIsOneAndNothingChanges)
{
    // The style changes before the page is constructed, so both its themed base and its window
    // start out unthemed.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    ASSERT_FALSE(isAppThemed()) << "fixture: the plain style is unthemed";
    ThemedPage page;
    ASSERT_TRUE(page.create(host.window()));
    // 1 is S_FALSE, itself a success code, so the exact value is compared.
    EXPECT_EQ(page.result, 1);
    EXPECT_FALSE(hasThemeDialogTexture(page.window()));
}

} // namespace
