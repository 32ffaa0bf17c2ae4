#pragma once
// INI files with private-profile semantics: sections and keys are case-insensitive and keep the case
// they were first written with. Writes rewrite the whole file atomically (companion file + rename) under
// an advisory lock, so processes writing different keys of one file lose neither.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kf::core {

class IniFile {
public:
    // The value of key in section, or defaultValue when the file, section or key is missing.
    static std::string read(const std::filesystem::path& file, std::string_view section, std::string_view key,
                            std::string_view defaultValue = {});
    // The value parsed as a decimal integer (leading digits, like the system's profile reader), else defaultValue.
    static long readInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        long defaultValue);
    // Writes key=value; creates the section and the file. A missing value removes the key; a missing key
    // (with no value) removes the whole section. Throws HResultError on failure.
    static void write(const std::filesystem::path& file, std::string_view section, std::optional<std::string_view> key,
                      std::optional<std::string_view> value);
    // All key/value pairs of a section, in file order.
    static std::vector<std::pair<std::string, std::string>> readSection(const std::filesystem::path& file,
                                                                        std::string_view section);
    // Section names in file order.
    static std::vector<std::string> sectionNames(const std::filesystem::path& file);
};

} // namespace kf::core
