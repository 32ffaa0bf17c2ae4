#pragma once
// The files every user of the machine shares with the service: the device settings folder with its files,
// and the scanners' calibration files. Each round (user-thread start, kPostCalibrationEventName)
// gives them the `scanner` group's access, serialised against other processes by "Global\KF_SECURITY".
#include "platform/core/Types.h"
#include "service/Periphery.h"

#include <string>
#include <string_view>

namespace kf::deviceservice {

// Scanner models with calibration files, each a maker folder and a model folder below the common
// application data folder.
struct CalibrationModel {
    std::string_view maker;
    std::string_view model;
};
inline constexpr CalibrationModel kCalibrationModels[] = {
    {"Trevalon", "Virtual Scanner"},
    {"Trevalon", "Keyfold S700"},
    {"Trevalon", "Keyfold S900"},
    {"Arvenna", "DocuPace 60"},
};
// The files of the settings folder that are shared besides "DeviceSettings.set".
inline constexpr std::string_view kSharedSettingsFiles[] = {
    "ShadingColor1200.raw", "Shading.bin", "Keyfold S700.xml", "DocuPace 60.xml",
};

class SharedFiles {
public:
    // groupName: the group given the files (a missing one, or one this user is not in, falls back to the
    // user's own group with a warning). lockWaitMs: how long a round waits for "Global\KF_SECURITY".
    SharedFiles(PeripheryReport report, std::string groupName = "scanner", DWORD lockWaitMs = 5000);

    // The secure files, then the calibration files. False when the round was skipped because another
    // process held "Global\KF_SECURITY" too long.
    bool prepare();

private:
    void prepareSecureFiles();
    void prepareCalibrationFiles();

    PeripheryReport m_report;
    std::string m_groupName;
    DWORD m_lockWaitMs;
};

} // namespace kf::deviceservice
