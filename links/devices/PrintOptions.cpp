/*
 * Overlays a button's stored print options, read from its registry key, on those already in the
 * caller's structure. Copies and printer settings change only when a value of the right type is
 * found.
 */
#include "links/devices/PrintOptions.h"

#include "platform/registry/Registry.h"

#include <limits>

namespace kf::links::devices {

using kf::registry::Key;

std::optional<std::uint32_t> parseCopies(std::string_view text)
{
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the 64-bit value from wrapping: "4294967296" gives
        // nothing, "12abc" gives 12.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void ReadPrintOptions(PrintOptions& options, const std::string& keyPath)
{
    const auto key = Key::tryOpen(HKEY_CURRENT_USER, keyPath);
    if (!key) return;
    if (auto copies = key->readValue("kfDevice_Copies"); copies && copies->type == REG_SZ) {
        // The stored text is read into 32 bytes, its zero included.
        std::string text = copies->text().value_or("");
        if (text.size() > 31) text.resize(31);
        options.CopiesText = text;
        options.Copies = parseCopies(text);
    }
    // Anything but a stored 1 turns a flag off, a missing value included.
    const auto flag = [&](const char* name) { return key->readDword(name) == 1u; };
    options.Layout.ActualSize = flag("kfDevice_ActualSize");
    options.Layout.Center2Page = flag("kfDevice_Center2Page");
    options.Layout.MaintainAspect = flag("kfDevice_MaintainAspect");
    options.CollateCopies = flag("kfDevice_CollateCopies");
    options.Layout.AutoRotate = flag("kfDevice_AutoRotate");
    // The size is read first because the settings count only at exactly that length: with 220
    // stored, a blob of 200 bytes is ignored.
    if (auto size = key->readValue("kfDevice_DevModeSize"); size && size->type == REG_DWORD && size->dword()) {
        options.DevModeSize = *size->dword();
        if (auto blob = key->readValue("kfDevice_DevMode");
            blob && blob->type == REG_BINARY && blob->data.size() == options.DevModeSize)
            options.DevMode.assign(blob->data.begin(), blob->data.end());
    }
}

} // namespace kf::links::devices
