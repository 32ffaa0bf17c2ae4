/*
 * Reads and writes the keys of one INI section and makes the folder of the shared file. Read
 * leaves defaults behind: a missing key is written to the file before it is read again. An empty
 * path from deviceSettingsPath makes Read and Write answer false without touching a file.
 */
#include "tray/DeviceSettings.h"

#include "platform/core/IniFile.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"

#include <system_error>

namespace kf::tray {

namespace {
// Marks a key that the file does not hold (no model name is spelled so).
constexpr std::string_view kMissing = "NONE";
} // namespace

CDeviceSettings::CDeviceSettings(std::string section, std::filesystem::path file)
    : m_section(std::move(section)), m_file(std::move(file))
{
}

bool CDeviceSettings::Read(std::string_view key, std::string& value, std::string_view defaultValue)
{
    if (m_file.empty()) return false;
    // kMissing is passed as the fallback, so getting it back means that the key is absent; the
    // write then has to succeed before the second read.
    if (kf::core::IniFile::read(m_file, m_section, key, kMissing) == kMissing && !Write(key, defaultValue))
        return false;
    std::string text = kf::core::IniFile::read(m_file, m_section, key, defaultValue);
    // value stays untouched, also after an empty defaultValue was just written.
    if (text.empty()) return false;
    value = std::move(text);
    return true;
}

bool CDeviceSettings::Write(std::string_view key, std::string_view value)
{
    if (m_file.empty()) return false;
    try {
        kf::core::IniFile::write(m_file, m_section, key, value);
        return true;
    } catch (const std::exception& error) {
        kf::core::logWarning(std::string("DeviceSettings.set not written: ") + error.what());
        return false;
    }
}

std::filesystem::path deviceSettingsPath()
{
    const auto folder = kf::core::folderPath(kf::core::Folder::CommonAppData) / "Trevalon" / "Settings";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        kf::core::logWarning("cannot create " + folder.string() + ": " + error.message());
        return {};
    }
    return folder / "DeviceSettings.set";
}

} // namespace kf::tray
