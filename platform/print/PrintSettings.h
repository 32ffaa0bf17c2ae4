#pragma once
// The printer settings a button keeps for its printer: the driver (make and model) they were chosen
// for and the print system's options as "name=value" text. Stored as one binary registry value.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kf::print {

struct PrintSettings {
    std::string driver;    // the printer's make and model when the settings were chosen
    std::string options;   // "name=value name2=value2", the print system's option syntax
    friend bool operator==(const PrintSettings&, const PrintSettings&) = default;
};

// The stored form: magic "KFPS", a version, the two texts with their lengths.
std::vector<std::uint8_t> encodePrintSettings(const PrintSettings& settings);
// Nothing for bytes that are not a whole stored form of this version (wrong magic, cut short, longer).
std::optional<PrintSettings> decodePrintSettings(std::span<const std::uint8_t> bytes);

} // namespace kf::print
