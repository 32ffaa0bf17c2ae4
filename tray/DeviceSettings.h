#pragma once
// CDeviceSettings: one section of the shared device settings file "DeviceSettings.set", an INI file
// whose sections are device model names. The file lies in "Trevalon/Settings" of the shared data folder;
// reads and writes go through kf::core::IniFile (atomic writes, locked between processes).
#include <filesystem>
#include <string>
#include <string_view>

namespace kf::tray {

class CDeviceSettings {
public:
    CDeviceSettings(std::string section, std::filesystem::path file);
    // Reads key. A key missing from the file is first written with defaultValue (false when that write
    // fails). True with value set when the key holds a non-empty text; false (value unchanged) otherwise.
    bool Read(std::string_view key, std::string& value, std::string_view defaultValue);
    // Writes key; false when the file cannot be written.
    bool Write(std::string_view key, std::string_view value);

private:
    std::string m_section;
    std::filesystem::path m_file;
};

// The path of "DeviceSettings.set", its folders created when missing; empty when they cannot be made.
std::filesystem::path deviceSettingsPath();

} // namespace kf::tray
