/*
 * Turns printer settings into one flat block of bytes and back. A 16-byte header holds four magic
 * bytes, then the version, the driver length and the options length as 32-bit words; the two texts
 * follow without terminators. Encoder and decoder share the constants and word helpers but each
 * spells out the order of the fields, so a change to the layout has to be made in both.
 */
#include "platform/print/PrintSettings.h"

#include <cstring>

namespace kf::print {
namespace {

constexpr char kMagic[4] = {'K', 'F', 'P', 'S'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = sizeof kMagic + 3 * sizeof(std::uint32_t);

void putWord(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // Lowest byte first, whatever the machine's own order: 1 is stored as 01 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t getWord(std::span<const std::uint8_t> bytes, std::size_t at)
{
    // No bounds check here: the caller has to know that four bytes follow at.
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[at + static_cast<std::size_t>(i)]) << (8 * i);
    return value;
}

} // namespace

std::vector<std::uint8_t> encodePrintSettings(const PrintSettings& settings)
{
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    putWord(out, kVersion);
    putWord(out, static_cast<std::uint32_t>(settings.driver.size()));
    putWord(out, static_cast<std::uint32_t>(settings.options.size()));
    out.insert(out.end(), settings.driver.begin(), settings.driver.end());
    out.insert(out.end(), settings.options.begin(), settings.options.end());
    return out;
}

std::optional<PrintSettings> decodePrintSettings(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    if (getWord(bytes, 4) != kVersion) return std::nullopt;
    const std::size_t driverSize = getWord(bytes, 8);
    const std::size_t optionsSize = getWord(bytes, 12);
    // The size check above keeps this subtraction from wrapping. A driver of 3 bytes and options
    // of 5 need a block of exactly 24.
    if (bytes.size() - kHeaderSize != driverSize + optionsSize) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(bytes.data() + kHeaderSize);
    return PrintSettings{std::string(text, driverSize), std::string(text + driverSize, optionsSize)};
}

} // namespace kf::print
