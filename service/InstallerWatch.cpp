#include "service/InstallerWatch.h"

#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/service/PackageManager.h"

#include <chrono>
#include <cstdio>
#include <system_error>

namespace kf::deviceservice {

namespace {

constexpr DWORD kCheckMs = 100;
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
    // Looked at here, so that a folder made right after start() counts as appearing.
    const bool existed = isFolder(m_folder);
    m_thread = std::thread([this, existed] { run(existed); });
}

void ImageControlsWatcher::stop()
{
    if (!m_thread.joinable()) return;
    SetEvent(m_stopEvent);
    m_thread.join();
}

bool ImageControlsWatcher::stopped(DWORD timeoutMs) { return WaitForSingleObject(m_stopEvent, timeoutMs) == WAIT_OBJECT_0; }

void ImageControlsWatcher::run(bool existed)
{
    while (!stopped(kCheckMs)) {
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
