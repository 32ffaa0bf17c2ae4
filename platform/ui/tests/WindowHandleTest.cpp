// Dialogs reached by their message-layer handle: PostMessage and SendMessage from any thread, and dialogs
// posting to plain message windows of other threads.
#include "platform/ui/Dialog.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/msg/Message.h"
#include "platform/msg/tests/LoopThread.h"
#include "platform/ui/testing/UiDriver.h"
#include "platform/ui/tests/WorkerThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace kf::ui;
using namespace kf::ui::testing;

namespace {

// Records every handler the message map calls, as "handler:value".
class Recorder : public Dialog {
public:
    Recorder() : Dialog(DialogTemplate{510, "Status", 120, 60, kCaption, {}, {{IDOK, ControlKind::PushButton, "OK", {5, 5, 40, 14}}}}) {}
    std::vector<std::string> calls;
    // Once a call arrives on another thread this stays false, however many follow on the right
    // one.
    bool allOnGuiThread = true;
    std::function<void(unsigned, WPARAM)> onUser;

protected:
    void note(std::string call)
    {
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        calls.push_back(std::move(call));
    }
    // Messages are noted relative to WM_USER: WM_USER + 10 with wParam 1 becomes "user:10/1". The
    // answer mixes both parameters, so a sender can tell that each arrived: 20 and 2 give 20 * 2 +
    // 2 = 42.
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override
    {
        note("user:" + std::to_string(message - WM_USER) + "/" + std::to_string(wParam));
        if (onUser) onUser(message, wParam);
        return static_cast<LRESULT>(wParam) * 2 + lParam;
    }
    void onCommand(int id, int code) override { note("command:" + std::to_string(id) + "/" + std::to_string(code)); }
    void onTimer(std::uint32_t id) override { note("timer:" + std::to_string(id)); }
    void onClose() override { note("close"); }
};

class WindowHandle : public ::testing::Test {
protected:
    kf::testing::TempRoot m_root;
};

TEST_F(WindowHandle, PostsAndSendsFromAWorkerReachTheDialogInOrderThroughOneQueue)
{
    Recorder dialog;
    ASSERT_TRUE(dialog.create());
    const HWND hwnd = dialog.hwnd();
    ASSERT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(dialog.window().hwnd(), hwnd);
    EXPECT_NE(dialog.item(IDOK).hwnd(), nullptr) << "controls have handles too";
    EXPECT_NE(dialog.item(IDOK).hwnd(), hwnd);

    LRESULT answer = 0;
    BOOL posted = TRUE;
    // onWorker keeps the GUI thread's event loop running, so the dialog can answer SendMessage
    // while the worker waits for it. It also joins the worker before returning, which makes posted
    // and answer ready to read without a lock.
    onWorker([&] {
        // Message-layer posts and kit posts share the GUI thread's queue.
        posted = PostMessage(hwnd, WM_USER + 10, 1, 0) && dialog.postMessage(WM_USER + 10, 2) &&
                 PostMessage(hwnd, WM_USER + 10, 3, 0);
        answer = SendMessage(hwnd, WM_USER + 20, 20, 2);
    });
    EXPECT_TRUE(posted);
    EXPECT_EQ(answer, 42) << "the sender gets the handler's answer";
    ASSERT_TRUE(waitUntil([&] { return dialog.calls.size() == 4; }));
    std::vector<std::string> posts;
    // Where the sent message lands among the posts is not part of this check, so it is taken out
    // before the order is compared.
    for (const auto& c : dialog.calls)
        if (c != "user:20/20") posts.push_back(c);
    EXPECT_EQ(posts, (std::vector<std::string>{"user:10/1", "user:10/2", "user:10/3"})) << "posts keep their order";
    EXPECT_TRUE(dialog.allOnGuiThread);
}

TEST_F(WindowHandle, MessagesByHandleReachTheMessageMap)
{
    Recorder dialog;
    ASSERT_TRUE(dialog.create());
    const HWND hwnd = dialog.hwnd();
    // One message for each handler of Recorder. MAKEWPARAM puts the id in the low word and the
    // code in the high word, so onCommand gets them apart again, as "command:1/0".
    onWorker([&] {
        PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        PostMessage(hwnd, WM_TIMER, 7, 0);
        PostMessage(hwnd, WM_CLOSE, 0, 0);
        PostMessage(hwnd, WM_APP + 1, 4, 0);
    });
    ASSERT_TRUE(waitUntil([&] { return dialog.calls.size() == 4; }));
    // WM_APP + 1 lies above WM_USER and so reaches onUserMessage; with the Win32 values the line
    // reads "user:31745/4".
    EXPECT_EQ(dialog.calls, (std::vector<std::string>{"command:1/0", "timer:7", "close",
                                                      "user:" + std::to_string(WM_APP + 1 - WM_USER) + "/4"}));
    EXPECT_TRUE(IsWindow(hwnd)) << "the dialog decides what WM_CLOSE does; the handle is not destroyed by it";
}

TEST_F(WindowHandle, MessagesToADestroyedDialogAreDropped)
{
    Recorder dialog;
    ASSERT_TRUE(dialog.create());
    const HWND hwnd = dialog.hwnd();
    const HWND button = dialog.item(IDOK).hwnd();
    // No events are processed between this post and destroyWindow, so the message is still waiting
    // when its window ends.
    ASSERT_TRUE(PostMessage(hwnd, WM_USER + 1, 0, 0)) << "queued, then its window goes";
    dialog.destroyWindow();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindow(button)) << "control handles go with the dialog";
    EXPECT_EQ(dialog.hwnd(), nullptr);

    // Both start at the opposite of what is expected, so a call that left them unset would fail
    // the test.
    BOOL posted = TRUE;
    LRESULT answer = -1;
    onWorker([&] {
        posted = PostMessage(hwnd, WM_USER + 2, 0, 0);
        answer = SendMessage(hwnd, WM_USER + 3, 5, 0);
    });
    // Gives the message queued before the destruction its chance to arrive; without this, the
    // empty call list below would prove little.
    processEvents();
    EXPECT_FALSE(posted);
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(dialog.postMessage(WM_USER + 4));
    EXPECT_EQ(dialog.sendMessage(WM_USER + 5, 1), 0);
    EXPECT_TRUE(dialog.calls.empty());
}

TEST_F(WindowHandle, ADialogPostsToAPlainWindowOfAnotherThread)
{
    constexpr std::uint32_t WM_REPORT = WM_APP + 1;
    constexpr std::uint32_t WM_NOTE = WM_APP + 2;
    // Atomic because the owner's thread writes these while the GUI thread reads them.
    std::atomic<WPARAM> threadNote{0};
    std::atomic<bool> loopEnded{false};
    kf::testing::LoopThread owner([&](const MSG& msg) {
        if (msg.message == WM_NOTE) threadNote = msg.wParam;
        if (msg.message == WM_QUIT) loopEnded = true;
    });
    std::atomic<WPARAM> reported{0};
    // The window is hosted on the GUI thread: its creation there needs the GUI thread's loop running.
    HWND plain = nullptr;
    onWorker([&] {
        plain = owner.run([&] {
            return kf::msg::createWindow([&](HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                if (message != WM_REPORT) return DefWindowProc(window, message, wParam, lParam);
                reported = wParam;
                PostQuitMessage(static_cast<int>(wParam)); // ends the owner's loop, whichever thread runs this
                return 0;
            });
        });
    });
    ASSERT_TRUE(IsWindow(plain));
    // The window counts as the thread's that asked for it, not as the GUI thread's that hosts it.
    EXPECT_EQ(GetWindowThreadProcessId(plain, nullptr), owner.id());

    Recorder dialog;
    ASSERT_TRUE(dialog.create());
    // The note has to be posted first, as the report makes the window's procedure end the owner's
    // loop. Posting 8 to the dialog sends 8 as the note and 9 as the report, and that 9 also
    // becomes the exit code.
    dialog.onUser = [&](unsigned, WPARAM value) {
        PostThreadMessage(GetWindowThreadProcessId(plain, nullptr), WM_NOTE, value, 0);
        PostMessage(plain, WM_REPORT, value + 1, 0);
    };
    ASSERT_TRUE(dialog.postMessage(WM_USER + 1, 8));
    ASSERT_TRUE(waitUntil([&] { return loopEnded.load(); }));
    // The exit code is read only after the thread has ended.
    owner.join();
    EXPECT_EQ(threadNote.load(), 8u) << "the thread message reached the owner's GetMessage loop";
    EXPECT_EQ(reported.load(), 9u);
    EXPECT_EQ(owner.exitCode(), 9) << "the window's procedure ended its owner's loop";
}

} // namespace
