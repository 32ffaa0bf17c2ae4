#include "service/InstallerWatch.h"

#include "platform/core/HResult.h"
#include "platform/core/PathWatch.h"
#include "platform/core/SpecialFolders.h"
#include "platform/service/PackageManager.h"

#include <chrono>
#include <cstdio>
#include <system_error>

namespace kf::deviceservice {

namespace {

// How often the folder is looked at where the kernel gives no watch, and how often the installer is asked
// whether it has ended.
constexpr DWORD kCheckMs = 100;
// With a watch, a look now and then all the same: a bound on the wait, not the way changes are found.
constexpr auto kWatchedLookPeriod = std::chrono::seconds(60);
// An installation that holds the lock longer is taken as hung: the scanners are not kept from their user.
constexpr auto kInstallerWaitLimit = std::chrono::hours(1);

bool isFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
}

} // namespace

bool handOverToInstaller(const OutsideProgramLauncher& launcher, const PeripheryReport& report)
{
    if (!kf::service::installerRuns()) {
        report.warning("no installer runs (nobody holds " + kf::service::packageManagerLock().string() +
                       "): ServiceKick is not started");
        return false;
    }
    const auto& program = launcher.path(OutsideProgram::ServiceKick);
    if (!launcher.exists(OutsideProgram::ServiceKick)) {
        report.warning("ServiceKick not started: " + program.string() + " is not an executable file");
        return false;
    }
    if (const HRESULT hr = launcher.start(OutsideProgram::ServiceKick); FAILED(hr)) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
        report.warning("ServiceKick " + program.string() + " could not be started: " + text);
        return false;
    }
    return true;
}

ImageControlsWatcher::ImageControlsWatcher(std::filesystem::path folder, Post post, PeripheryReport report)
    : m_folder(std::move(folder)), m_post(std::move(post)), m_report(std::move(report))
{
}

ImageControlsWatcher::~ImageControlsWatcher()
{
    stop();
    if (m_stopEvent) CloseHandle(m_stopEvent);
}

std::filesystem::path ImageControlsWatcher::installedFolder()
{
    return kf::core::folderPath(kf::core::Folder::InstallPrograms) / "VRS" / "ImgCtls";
}

void ImageControlsWatcher::start()
{
    if (m_thread.joinable()) return;
    if (!m_stopEvent) m_stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!m_stopEvent) {
        m_report.warning("the image controls watcher is not started: its stop event cannot be made");
        return;
    }
    ResetEvent(m_stopEvent);
    // The watch starts before the first look, so that a folder made right after start() counts as appearing.
    try {
        m_watch = std::make_unique<kf::core::PathWatch>(m_folder);
    } catch (const std::exception& error) {
        m_report.warning(std::string("the image controls watcher is not started: ") + error.what());
        return;
    }
    const bool existed = isFolder(m_folder);
    m_thread = std::thread([this, existed] { run(existed); });
}

void ImageControlsWatcher::stop()
{
    if (!m_thread.joinable()) return;
    SetEvent(m_stopEvent);
    m_watch->stop();
    m_thread.join();
    m_watch.reset();
}

bool ImageControlsWatcher::stopped(DWORD timeoutMs) { return WaitForSingleObject(m_stopEvent, timeoutMs) == WAIT_OBJECT_0; }

void ImageControlsWatcher::run(bool existed)
{
    for (;;) {
        const auto period = m_watch->isWatching() ? kWatchedLookPeriod : std::chrono::milliseconds(kCheckMs);
        if (m_watch->wait(std::chrono::duration_cast<std::chrono::milliseconds>(period)) == kf::core::PathWatch::Wake::Stopped)
            return;
        const bool exists = isFolder(m_folder);
        const bool appeared = exists && !existed;
        existed = exists;
        if (!appeared || !kf::service::installerRuns()) continue;
        m_report.trace("an installer puts the image controls in place: the scanners are released until it ends");
        m_post(2, 0);
        bool isStopping = false;
        const auto giveUp = std::chrono::steady_clock::now() + kInstallerWaitLimit;
        while (kf::service::installerRuns()) {
            if ((isStopping = stopped(kCheckMs))) break;
            if (std::chrono::steady_clock::now() > giveUp) {
                m_report.warning("the installer still holds " + kf::service::packageManagerLock().string() +
                                 " after an hour: the scanners are taken back");
                break;
            }
        }
        m_post(1, 0);
        if (isStopping) return;
    }
}

} // namespace kf::deviceservice
