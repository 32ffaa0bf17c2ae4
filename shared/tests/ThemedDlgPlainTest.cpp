// The themed dialog base made in a program without an application object: it has no theme support, so
// the dialogs it serves keep the plain dialog background even once an application draws them themed.
#include "shared/ThemedDlg.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Theme.h"

#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace kf::ui;

namespace {

// A page whose background is asked for through a given themed base, as a page deriving from it does.
class Page : public Dialog {
public:
    explicit Page(CThemedDlg& themed)
        : Dialog(DialogTemplate{126, "", 80, 40, kChild, {}, {{223, ControlKind::Edit, "", {5, 5, 60, 12}, kTabStop}}}),
          m_themed(themed)
    {
    }
    HRESULT result = E_UNEXPECTED;

protected:
    bool onInitDialog() override
    {
        result = m_themed.EnableThemeDialogTexture(window(), ETDT_ENABLETAB);
        return true;
    }

private:
    CThemedDlg& m_themed;
};

TEST(ThemedDlg, MadeWithoutAnApplicationItKeepsThePlainBackgroundOnceOneDrawsThemed)
{
    kf::testing::TempRoot root;
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "fixture: a program without an application object";
    CThemedDlg plain;
    EXPECT_EQ(plain.EnableThemeDialogTexture(Window(), ETDT_ENABLETAB), 1) << "no window, no theme support: still 1";
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "asking makes no application object";

    // The application comes later and draws with a visual style.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int argc = 1;
    char name[] = "kf-themed-plain";
    char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(isAppThemed()) << "fixture: the application is themed";
    {
        Dialog host{DialogTemplate{100, "Host", 100, 60, kCaption, {}, {}}};
        ASSERT_TRUE(host.create());

        Page page(plain);
        ASSERT_TRUE(page.create(host.window()));
        EXPECT_EQ(page.result, 1);
        EXPECT_FALSE(hasThemeDialogTexture(page.window())) << "the plain dialog background stays";
        EXPECT_TRUE(page.item(223)) << "the page works unchanged";

        // A base made while the application exists gives the same page the tab background.
        CThemedDlg themed;
        Page themedPage(themed);
        ASSERT_TRUE(themedPage.create(host.window()));
        EXPECT_EQ(themedPage.result, S_OK);
        EXPECT_TRUE(hasThemeDialogTexture(themedPage.window()));
    }
    app.reset();
}

} // namespace
