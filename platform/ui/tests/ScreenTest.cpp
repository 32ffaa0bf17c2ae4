// The strip the desktop reserves for its panel, on each side, and the fallback when it reserves nothing;
// changes of the screens as the dialogs hear of them.
#include "platform/ui/Dialog.h"
#include "platform/ui/Screen.h"
#include "platform/ui/testing/UiDriver.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using kf::ui::Rect;

namespace {

struct StripCase {
    const char* why;
    Rect workArea;
    Rect strip;
};

TEST(Screen, ReservedStripIsTheSideTheWorkAreaLeavesOut)
{
    const Rect screen{0, 0, 1920, 1080};
    const StripCase cases[] = {
        {"panel at the bottom", {0, 0, 1920, 1040}, {0, 1040, 1920, 1080}},
        {"panel at the top", {0, 30, 1920, 1080}, {0, 0, 1920, 30}},
        {"panel at the right", {0, 0, 1860, 1080}, {1860, 0, 1920, 1080}},
        {"panel at the left", {60, 0, 1920, 1080}, {0, 0, 60, 1080}},
        {"nothing reserved: a flat strip at the bottom edge", {0, 0, 1920, 1080}, {0, 1080, 1920, 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(kf::ui::reservedStrip(screen, c.workArea), c.strip);
    }
}

// A dialog that records the display changes it hears of.
class DisplayRecorder final : public kf::ui::Dialog {
public:
    explicit DisplayRecorder(kf::ui::DialogStyle style) : Dialog(templateOf(style)) {}
    std::vector<std::pair<WPARAM, LPARAM>> changes;

protected:
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kf::ui::WM_DISPLAYCHANGE) changes.emplace_back(wParam, lParam);
        return 0;
    }

private:
    static kf::ui::DialogTemplate templateOf(kf::ui::DialogStyle style)
    {
        kf::ui::DialogTemplate t;
        t.id = 300;
        t.cx = 80;
        t.cy = 40;
        t.style = style;
        return t;
    }
};

TEST(Screen, AChangeOfTheScreensReachesEachTopLevelDialogOnce)
{
    DisplayRecorder top(kf::ui::kPopupNoBorder | kf::ui::kToolWindow);
    ASSERT_TRUE(top.create());
    DisplayRecorder page(kf::ui::kChild);
    ASSERT_TRUE(page.create(top.window()));
    DisplayRecorder ended(kf::ui::kCaption);
    ASSERT_TRUE(ended.create());
    ended.destroyWindow();

    // A screen announces a change as the platform does when the desktop's panel moves or the screen is
    // resized: its geometry and its available geometry, one signal each.
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    Q_EMIT screen->geometryChanged(screen->geometry());
    Q_EMIT screen->availableGeometryChanged(screen->availableGeometry());
    ASSERT_TRUE(kf::ui::testing::waitUntil([&] { return !top.changes.empty(); })) << "no WM_DISPLAYCHANGE";
    kf::ui::testing::processEvents(std::chrono::milliseconds(50));

    ASSERT_EQ(top.changes.size(), 1u) << "one change of the screens is one message";
    EXPECT_EQ(top.changes[0].first, static_cast<WPARAM>(screen->depth())) << "bits per pixel";
    EXPECT_EQ(kf::ui::LOWORD(static_cast<WPARAM>(top.changes[0].second)), static_cast<unsigned>(screen->geometry().width()));
    EXPECT_EQ(kf::ui::HIWORD(static_cast<WPARAM>(top.changes[0].second)), static_cast<unsigned>(screen->geometry().height()));
    EXPECT_TRUE(page.changes.empty()) << "a page is no top-level window";
    EXPECT_TRUE(ended.changes.empty()) << "a dialog whose window ended hears nothing";

    // A later change is news again.
    Q_EMIT screen->availableGeometryChanged(screen->availableGeometry());
    EXPECT_TRUE(kf::ui::testing::waitUntil([&] { return top.changes.size() == 2; }));
}

} // namespace
