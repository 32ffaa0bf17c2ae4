#include "config/HardwareList.h"

#include "interfaces/ITrayHandler.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace kf::config {

namespace {

constexpr std::size_t kDescriptionMax = 259;
constexpr int kFirstWorkgroupUnit = 500;

// Cuts text to at most max bytes without splitting a UTF-8 character.
std::string_view cutAtCharacter(std::string_view text, std::size_t max)
{
    if (text.size() <= max) return text;
    std::size_t length = max;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return text.substr(0, length);
}

} // namespace

std::string HardwareListEntry::shownName() const
{
    return isLocal() ? kf::core::fieldText(name) : kf::core::fieldText(shortName);
}

std::optional<HardwareListEntry> parseHardwareInfo(std::string_view description, LONG flags)
{
    std::string_view rest = cutAtCharacter(description, kDescriptionMax);
    // From the right: user, short name, name, class id; what is left is the host.
    std::array<std::string_view, 4> parts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t cut = rest.rfind('\\');
        if (cut == std::string_view::npos) return std::nullopt;
        parts[i] = rest.substr(cut + 1);
        rest = rest.substr(0, cut);
    }
    HardwareListEntry entry;
    entry.flags = static_cast<DWORD>(flags);
    entry.clsid = GUID::parse(parts[3]).value_or(GUID{});
    kf::core::copyToFieldTruncated(entry.host, sizeof entry.host, rest);
    kf::core::copyToFieldTruncated(entry.name, sizeof entry.name, parts[2]);
    kf::core::copyToFieldTruncated(entry.shortName, sizeof entry.shortName, parts[1]);
    kf::core::copyToFieldTruncated(entry.user, sizeof entry.user, parts[0]);
    const std::string name = kf::core::fieldText(entry.name);
    if (const std::size_t hash = name.find('#'); hash != std::string::npos) {
        // Read as atoi reads: leading blanks, a sign, digits; anything else gives 0.
        if (std::atoi(name.c_str() + hash + 1) >= kFirstWorkgroupUnit) entry.flags &= ~kEntryLocal;
    }
    return entry;
}

std::vector<HardwareListEntry> loadHardwareList(ITrayHandler& tray, HWND window, LONG& selected)
{
    std::vector<HardwareListEntry> list;
    if (FAILED(tray.GetActiveHardware(window, &selected))) return list;
    LONG count = 0;
    if (FAILED(tray.GetCount(&count))) return list;
    for (LONG i = 0; i < count; ++i) {
        BSTR description;
        LONG flags = 0;
        if (FAILED(tray.GetHardwareInfo(i, &description, &flags))) break;
        if (auto entry = parseHardwareInfo(description, flags)) list.push_back(*entry);
        else kf::core::logWarning("hardware page: skipped the scanner row " + std::to_string(i) + " whose description has fewer than five parts");
    }
    return list;
}

unsigned scannerTypeStringId(const _KFSCANINFO& info)
{
    if (info.Sheetfed > 0) return info.Sheetfed > 1 ? 201 : 200;
    // Only a flatbed count of exactly 1 is a flatbed; other counts fall through to the feeder lines.
    if (info.Flatbed == 1) return info.ADF > 0 ? (info.ADF > 1 ? 204 : 203) : (info.TPA > 0 ? 205 : 202);
    if (info.ADF > 0) return info.ADF > 1 ? 207 : 206;
    return info.TPA > 0 ? 208 : 0;
}

std::string inchText(double thousandths, char decimalSeparator)
{
    // Fixed two decimals, whatever the process's C locale says, padded to five characters.
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), thousandths / 1000.0,
                                         std::chars_format::fixed, 2);
    std::string text = ec == std::errc() ? std::string(buffer.data(), end) : std::string("0.00");
    if (text.size() < 5) text.insert(0, 5 - text.size(), ' ');
    if (decimalSeparator == ',')
        for (char& c : text)
            if (c == '.') c = ',';
    return text;
}

std::string deviceFrameCaption(std::string_view windowText, bool multi, std::string_view name)
{
    std::string caption = windowText.find("Keyfold") != std::string_view::npos ? "Device Configuration" : "DO NOT CHECK BUSY HARDWARE";
    // The unit's text is joined, never used as a format.
    if (const std::size_t hash = name.find('#'); multi && hash != std::string_view::npos) caption += name.substr(hash);
    return caption;
}

} // namespace kf::config
