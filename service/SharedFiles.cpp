/*
 * Gives a group of users access to the settings and calibration files below the common application
 * data folder. prepare() takes a named mutex, works through the settings files and then the
 * calibration files, and releases the mutex. A refused file is reported as a warning and the round
 * goes on, while a thrown HResultError ends it early.
 */
#include "service/SharedFiles.h"

#include "platform/core/GroupShare.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/kobj/KernelObjects.h"

namespace kf::deviceservice {

namespace {

constexpr const char* kSecurityMutex = "Global\\KF_SECURITY";
constexpr const char* kDeviceSettings = "DeviceSettings.set";
constexpr const char* kCalibrationFiles[] = {"calibration.dat", "calibration.org"};

} // namespace

SharedFiles::SharedFiles(PeripheryReport report, std::string groupName, DWORD lockWaitMs)
    : m_report(std::move(report)), m_groupName(std::move(groupName)), m_lockWaitMs(lockWaitMs)
{
}

// True means the mutex was obtained, not that each file was shared: after a caught error the
// answer is still true.
bool SharedFiles::prepare()
{
    // Made unowned, so the wait below takes it whether this call made the mutex or opened an
    // existing one.
    const HANDLE lock = CreateMutex(nullptr, FALSE, kSecurityMutex);
    if (!lock) {
        m_report.warning(std::string("shared files not prepared: ") + kSecurityMutex + " cannot be made (error " +
                         std::to_string(GetLastError()) + ")");
        return false;
    }
    const DWORD waited = WaitForSingleObject(lock, m_lockWaitMs);
    // An abandoned mutex counts as obtained: its last owner ended without releasing it, and
    // ownership has passed to this thread.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED_0) {
        CloseHandle(lock);
        m_report.warning(std::string("shared files not prepared this time: another process holds ") + kSecurityMutex);
        return false;
    }
    try {
        prepareSecureFiles();
        prepareCalibrationFiles();
    } catch (const kf::core::HResultError& error) {
        // Caught here so that the release below is reached; otherwise other processes would keep
        // waiting for the mutex. An error in the settings files also skips the calibration files.
        m_report.warning(std::string("shared files not prepared: ") + error.what());
    }
    ReleaseMutex(lock);
    CloseHandle(lock);
    return true;
}

void SharedFiles::prepareSecureFiles()
{
    const kf::core::GroupShare share(m_groupName);
    if (!share.usesNamedGroup())
        m_report.warning("the group " + m_groupName + " is missing or this user is not in it: shared files get the group " +
                         share.groupName() + ", and other users cannot write them");
    const auto base = share.openBase(kf::core::folderPath(kf::core::Folder::CommonAppData));
    std::string reason;
    auto trevalon = share.shareFolder(base, "Trevalon", reason);
    if (!reason.empty()) m_report.warning((base.path() / "Trevalon").string() + " left as it is: " + reason);
    // Each folder is opened through the one above it, so without this one there is nothing to go
    // on with.
    if (!trevalon.isOpen()) return;
    auto settings = share.shareFolder(trevalon, "Settings", reason);
    if (!reason.empty()) m_report.warning((trevalon.path() / "Settings").string() + " left as it is: " + reason);
    if (!settings.isOpen()) return;
    // A settings file that no scanner here has written yet is absent by design: it is traced, and only a
    // refusal is a warning.
    auto shareOne = [&](std::string_view name, bool create) {
        const auto result = share.shareFile(settings, name, create, reason);
        if (result == kf::core::ShareResult::Refused) m_report.warning((settings.path() / name).string() + " left as it is: " + reason);
        else if (result == kf::core::ShareResult::Missing) m_report.trace((settings.path() / name).string() + " not shared: " + reason);
    };
    // Only this file is asked to be created when absent; the others are shared if they are there.
    shareOne(kDeviceSettings, true);
    for (const auto name : kSharedSettingsFiles) shareOne(name, false);
}

void SharedFiles::prepareCalibrationFiles()
{
    const kf::core::GroupShare share(m_groupName);
    const auto base = share.openBase(kf::core::folderPath(kf::core::Folder::CommonAppData));
    std::string reason;
    // A model whose scanner was never calibrated here has no folder or files: nothing to share, and
    // nothing to warn about.
    for (const auto& model : kCalibrationModels) {
        // Set anew for each model, so one absent folder does not silence the warning for the next.
        bool missing = false;
        // For example "Trevalon/Keyfold S700" below the base folder.
        const auto folder = share.openFolder(base, std::filesystem::path(model.maker) / model.model, reason, &missing);
        if (!folder.isOpen()) {
            if (!missing)
                m_report.warning("calibration files of " + std::string(model.maker) + " " + std::string(model.model) +
                                 " left alone: " + reason);
            continue;
        }
        for (const char* name : kCalibrationFiles)
            if (share.shareFile(folder, name, false, reason) == kf::core::ShareResult::Refused)
                m_report.warning((folder.path() / name).string() + " left as it is: " + reason);
    }
}

} // namespace kf::deviceservice
