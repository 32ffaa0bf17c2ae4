#pragma once
// The settings files the store makes for drivers and the OCR engine: files with fresh names in the user's
// application-data folder, recorded as the string "IniFile" of a settings key. Failures throw HResultError.
#include "platform/registry/Registry.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kf::settings {

// A fresh settings file name: a new GUID whose braces are replaced by "K" and "F", with ".ini".
std::string newSettingsFileName();

// The file recorded as "IniFile" in key. When none is recorded, a new file name in the user's folder is
// recorded and answered; the template, when given and present, is copied to it (otherwise no file is made).
std::string driverSettingsFile(kf::registry::Key& key, const std::optional<std::filesystem::path>& templateFile);

// The OCR settings file of the user (Global\OCRSettings "IniFile"). A path still recorded under the older
// key OCRSettings of the product key is taken over and the older key removed; failing that, a new empty
// file is made and recorded.
std::string ocrSettingsFile();

} // namespace kf::settings
