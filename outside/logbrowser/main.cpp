// LogBrowser: the viewer of the link log. The links and the upload agents start it after a failed job, and a
// link's page on "View log file", by its path and without arguments; it shows the job logs of every link,
// newest first, decoded, with the failed lines marked. One window per user: a later start hands over to the
// running browser, which reads the logs again and comes to the front, and ends at once.
//
// Exit codes: 0 the window was closed, or the running browser took over; 1 there is no display a user would
// see the window on.
#include "outside/logbrowser/LogBrowserDialog.h"
#include "platform/ui/Application.h"
#include "platform/ui/InstanceChannel.h"
#include "shared/LinkLog.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// How long a later start waits for the running browser to take over before it opens a window itself.
constexpr int kHandOverMs = 3000;

// A Wayland or X display, and no Qt platform that draws nowhere. A browser started where nobody can see it
// (from a session without a desktop, or by a program that draws off-screen) would wait for a user forever.
bool hasVisibleDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform) {
        const std::string_view name(platform);
        if (name.starts_with("offscreen") || name.starts_with("minimal")) return false;
    }
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (!hasVisibleDisplay()) {
        std::fprintf(stderr, "LogBrowser: there is no display to show the link logs on.\n");
        return 1;
    }
    kf::ui::Application application(argc, argv);
    kf::ui::InstanceChannel channel("LogBrowser");
    if (channel.handOver("show", kHandOverMs)) return 0;
    std::filesystem::path logRoot;
    // A missing root is no error: no link has written a log yet, and the window says so.
    kf::agents::LinkLog::GetLogFolder(logRoot, false);
    kf::logbrowser::LogBrowserDialog browser(logRoot);
    // Without the channel (another browser hung, no runtime folder) this window still shows; later starts
    // then open windows of their own.
    channel.listen([&browser](const std::string&) {
        if (!browser.isWindow()) return;
        browser.refresh();
        browser.window().activate();
    });
    browser.doModal();
    return 0;
}
