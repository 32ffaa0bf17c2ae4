// The strip the desktop reserves for its panel, on each side, and the fallback when it reserves nothing.
#include "platform/ui/Screen.h"

#include <gtest/gtest.h>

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

} // namespace
