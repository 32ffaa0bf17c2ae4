/*
 * Checks that a GatedThread's body waits for its gate, runs on the thread announced beforehand,
 * and never runs when the gate is refused or left unopened.
 */
#include "tray/GatedThread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kf::tray {
namespace {

TEST(GatedThread, TheBodyRunsOnlyThroughAnOpenGateOnTheThreadItNamed)
{
    std::atomic<DWORD> ranOn{0};
    std::thread kept;
    DWORD named = 0;
    {
        GatedThread gated([&] { ranOn = kf::core::currentThreadId(); });
        named = gated.threadId;
        EXPECT_NE(named, 0u);
        EXPECT_EQ(ranOn, 0u) << "nothing runs before the gate opens";
        // Moved out so the test can join the thread itself before reading ranOn.
        kept = std::move(gated.thread);
        gated.open(true);
    }
    kept.join();
    EXPECT_EQ(ranOn, named);

    std::atomic<bool> ran{false};
    {
        GatedThread closed([&] { ran = true; });
        closed.open(false);
    }
    {
        GatedThread neverOpened([&] { ran = true; }); // destroyed unopened: the thread ends, joined
    }
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace kf::tray
