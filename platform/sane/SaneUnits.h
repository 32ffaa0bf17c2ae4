#pragma once
// The units of the SANE device object: every SANE device this user's programs have met gets a unit
// number from 1 that it keeps, so that every process names it "<vendor> <model> #<n>" alike and the
// settings kept under that name stay with the device. What a device's options offer is kept beside its
// number once it has been read, so that names, buttons and parameters are answered without opening it.
#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneLibrary.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kf::sane {


struct SaneUnit {
    unsigned number = 0;
    std::string saneName;
    std::string vendor;
    std::string model;
    std::optional<SaneCapabilities> capabilities; // nothing until the device was opened once
    std::map<std::string, std::string> options;   // values chosen for the device's own options, by name

    // "<vendor> <model>" without ":", "!", ",", "\" or "#", which the system's device names reserve.
    std::string modelName() const;
    // "<model name> #<number>".
    std::string unitName() const;
};

class SaneUnitTable {
public:
    static std::filesystem::path file();
    // The units of the devices found, in unit order: known devices keep their numbers and new ones get
    // the lowest free number. Throws HResultError when the table cannot be written.
    static std::vector<SaneUnit> assign(const std::vector<SaneDeviceInfo>& found);
    static void storeCapabilities(const std::string& saneName, const SaneCapabilities& capabilities);
    // Replaces the values kept for the device's own options. Throws HResultError E_INVALIDARG for a name
    // or value holding a control character or a blank at either end (the table keeps each on one line,
    // trimmed), and when the table cannot be written.
    static void storeOptions(const std::string& saneName, const std::map<std::string, std::string>& options);
};

} // namespace kf::sane
