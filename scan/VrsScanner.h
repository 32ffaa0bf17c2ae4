#pragma once
// VirtualReScan's side of a job: whether the engine is used (the scanner's VRS profile, the bridge and
// the engine), the busy mark that keeps two jobs from using it at once, and telling the engine which
// scanner model is in use. Used on the scan thread.
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kf::scan {

// "Global\KFVRS_BUSY": exists while a job uses VirtualReScan.
inline constexpr const char* kVrsBusyMutexName = "Global\\KFVRS_BUSY";

// The model part of a device name: the text before " #" (a unit number), else the whole name.
std::string VrsModelName(std::string_view deviceName);

// The names the engine and the profile file use for a model: most models use their own name; two the
// engine knows under another model's name; one drops the blank before its model number in both.
struct VrsScannerNames {
    std::string engine;
    std::string profile;
};
VrsScannerNames VrsNamesForModel(std::string_view model);

// The scanner's installed VRS profile, copied from the product's Profiles folder when only that one
// exists. False when neither exists or the model is not a plain file name.
bool EnsureVrsProfile(std::string_view model);

// The enhancement engine is usable: its front can be created, it says it is installed and the machine's
// "UsagePreference" (a missing key or value counts as allowed) is not 0.
bool IsLucentaUsable();

// The job's busy mark: 0 when another job holds it (the handle is not kept), else the held handle, which
// the job closes at its end. A process that ends releases its marks, so a crashed job never blocks.
HANDLE TakeVrsBusyMark();

// Tells VirtualReScan the scanner model, installing the product's profile for it first when the engine's
// version asks for it (profile errors are logged and skipped). True when the engine took the scanner or
// the bridge cannot be created; false when the engine refused it.
bool SetVrsScanner(std::string_view deviceName);

} // namespace kf::scan
