#pragma once
// The service's side of installers: the hand-over to ServiceKick when an installer asks the service to stop,
// and the watcher that pauses the scanners while an installer puts the image controls in place.
#include "platform/core/PathWatch.h"
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"
#include "service/OutsidePrograms.h"
#include "service/Periphery.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace kf::deviceservice {

// The event an installer sets to ask the service to stop: a name of the user's own, so that nobody else
// may ask this user's service to stop.
inline constexpr const char* kInstallerStopRequest = "MSIStopRequest";

// The user's kInstallerStopRequest was set: while an installer runs (dpkg holds its lock), ServiceKick is started
// to take over. True when it was started.
bool handOverToInstaller(const OutsideProgramLauncher& launcher, const PeripheryReport& report);

// Watches whether the image controls folder exists: woken by the kernel when it or a folder on its way comes
// or goes, or every 100 ms where no watch can be had. When it has just appeared while an installer runs, posts
// (2, 0) (the scanners are released), waits until the installer has ended (at most an hour, then with a
// warning that names dpkg's lock) and posts (1, 0).
class ImageControlsWatcher {
public:
    using Post = std::function<void(WPARAM, LPARAM)>;
    ImageControlsWatcher(std::filesystem::path folder, Post post, PeripheryReport report);
    ~ImageControlsWatcher();  // stops
    ImageControlsWatcher(const ImageControlsWatcher&) = delete;
    ImageControlsWatcher& operator=(const ImageControlsWatcher&) = delete;

    // The installation's folder: the image-enhancement engine's folder + "/ImgCtls".
    static std::filesystem::path installedFolder();

    void start();
    // Ends the thread at once, or within 100 ms while it waits for an installer.
    void stop();

private:
    void run(bool existed);
    bool stopped(DWORD timeoutMs);  // waits; true when stop() was called

    std::filesystem::path m_folder;
    Post m_post;
    PeripheryReport m_report;
    HANDLE m_stopEvent = 0;
    std::unique_ptr<kf::core::PathWatch> m_watch;  // while the thread runs
    std::thread m_thread;
};

} // namespace kf::deviceservice
