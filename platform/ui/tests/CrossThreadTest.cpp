// Windows live on the GUI thread; other threads reach them through the kit, which carries every call over.
#include "platform/ui/GuiThread.h"
#include "platform/ui/tests/DemoDialog.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/ui/testing/UiDriver.h"
#include "platform/ui/tests/WorkerThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace kf::ui;
using namespace kf::ui::testing;

namespace {

// Notes which user messages reached the dialog and on which thread, so a test can check both the
// order and the thread after the work is over.
class Recorder : public Dialog {
public:
    Recorder() : Dialog(DialogTemplate{500, "Progress", 120, 60, kCaption, {}, {{201, ControlKind::Icon, "", {5, 5, 40, 40}}}}) {}
    std::vector<unsigned> messages;
    bool allOnGuiThread = true;

protected:
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override
    {
        // Once false it stays false, so a single message handled on a wrong thread shows at the
        // end of the test.
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        messages.push_back(message);
        // Both parameters shape the answer, so a lost or swapped one shows: 20 and 1 give 41, but
        // 1 and 20 would give 22.
        return static_cast<LRESULT>(wParam) * 2 + lParam;
    }
};

TEST(CrossThread, RunWhileWorkingKeepsTheGuiThreadServingUntilTheWorkReturns)
{
    kf::testing::TempRoot root;
    Recorder dialog;
    ASSERT_TRUE(dialog.create());
    std::atomic<bool> served{false};
    // The send needs the GUI thread to run onUserMessage. If runWhileWorking merely blocked that
    // thread, the work would wait for the answer 20 * 2 + 1 = 41 without end.
    runWhileWorking([&] {
        // The GUI thread answers a message while the work waits: it is not blocked.
        served = dialog.window().sendMessage(WM_USER + 7, 20, 1) == 41;
    });
    EXPECT_TRUE(served);
    EXPECT_EQ(dialog.messages, std::vector<unsigned>{WM_USER + 7});
    EXPECT_THROW(runWhileWorking([] { throw std::runtime_error("work failed"); }), std::runtime_error)
        << "the work's exception reaches the caller";
    dialog.destroyWindow();
}

TEST(CrossThread, WorkersSendPostAndChangeWindowsThroughTheGuiThread)
{
    kf::testing::TempRoot root;
    Recorder dialog;
    ASSERT_TRUE(dialog.create());
    Image thumbnail(40, 40);
    thumbnail.fill(RGB(10, 20, 30));
    LRESULT answer = 0;
    bool exists = false;
    onWorker([&] {
        EXPECT_FALSE(isGuiThread());
        answer = dialog.sendMessage(WM_USER + 1, 20, 2);
        for (unsigned i = 0; i < 50; ++i) dialog.postMessage(WM_USER + 100 + i, 0, 0);
        dialog.window().setText("Scanner - page 3");
        dialog.staticControl(201).setIcon(thumbnail);
        exists = dialog.window().isWindow();
    });
    EXPECT_EQ(answer, 42) << "a send waits for the answer";
    EXPECT_TRUE(exists);
    // The posts are queued until the event loop runs; without this line the count below would fall
    // short.
    processEvents();
    // One send and 50 posts. The send had its answer before the first post was made, so it holds
    // index 0 and post i lies at i + 1.
    ASSERT_EQ(dialog.messages.size(), 51u);
    for (unsigned i = 0; i < 50; ++i) EXPECT_EQ(dialog.messages[i + 1], WM_USER + 100 + i) << "posts keep their order";
    EXPECT_TRUE(dialog.allOnGuiThread);
    EXPECT_EQ(dialog.window().text(), "Scanner - page 3");
    EXPECT_EQ(dialog.staticControl(201).icon().pixel(5, 5), RGB(10, 20, 30));
}

TEST(CrossThread, AFailureOnTheGuiThreadReachesTheCaller)
{
    bool threw = false;
    onWorker([&] {
        try {
            // The exception is thrown in the GUI thread's turn and has to come out of this call,
            // on the worker, to be caught here.
            runOnGuiThread([] { throw std::runtime_error("no window"); });
        } catch (const std::runtime_error&) {
            threw = true;
        }
    });
    EXPECT_TRUE(threw);
}

} // namespace
