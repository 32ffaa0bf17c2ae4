// The status window taking 10,000 status updates sent from a worker thread while it slides, offscreen.
// Anchor, in the same run: a QLabel updated by the same number of BlockingQueuedConnection calls from a
// worker. Both show the same last text.
#include "TrayBench.h"

#include "interfaces/TrayMessages.h"
#include "platform/ui/testing/UiDriver.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldStatus.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using namespace kf::tray;
constexpr int kUpdates = 10'000;

// Runs the sender on a worker while the GUI thread serves its loop.
void serveWhile(const std::function<void()>& sender)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        sender();
        done = true;
    });
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
}

} // namespace

int main(int argc, char** argv)
{
    return kf::bench::runTrayBenchmark(argc, argv, [&] {
        CExeModule module;
        StatusEnvironment env;
        env.workArea = kf::bench::trayWorkArea;
        env.taskbar = kf::bench::trayTaskbar;
        env.openPanel = [] { return std::optional<kf::ui::Rect>(); };
        auto* status = new CKeyfoldStatus(env);
        kf::bench::require(status->Show(kf::ui::Window()), "the status window");
        QLabel label;
        label.show();

        const auto ours = [&] {
            status->sendMessage(WM_STATUSUPDATE, 0x88, 0);
            status->sendMessage(WM_STATUSUPDATE, 0x88, 1); // sliding in while the updates arrive
            const HWND window = status->hwnd();
            serveWhile([window] {
                for (int i = 0; i < kUpdates; ++i) SendMessage(window, WM_STATUSUPDATE, 0x33330006, i % 100);
            });
        };
        const auto theirs = [&] {
            serveWhile([&label] {
                for (int i = 0; i < kUpdates; ++i) {
                    char text[16];
                    std::snprintf(text, sizeof text, "%02d%%", i % 100);
                    const QString shown = QString::fromLatin1(text);
                    QMetaObject::invokeMethod(&label, [&label, shown] { label.setText(shown); }, Qt::BlockingQueuedConnection);
                }
            });
        };
        ours();
        theirs();
        kf::bench::require(status->staticControl(CKeyfoldStatus::kPercent).text() == label.text().toStdString(),
                           "both show the same last percentage");
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        kf::bench::report("status-updates (10,000 sends from a worker)", times, "QLabel by BlockingQueuedConnection", 2.0);
        std::printf("  %.2f us per update (ours), %.2f us (anchor)\n", times.ours * 1e6 / kUpdates, times.theirs * 1e6 / kUpdates);
        status->destroyWindow();
    });
}
