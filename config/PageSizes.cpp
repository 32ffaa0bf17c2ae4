/*
 * Works out which standard page sizes a scanner can take and which of them a given size is.
 * DeviceSizeLimitsOf queries the device and hands plain values to DeriveSizeLimits, which needs no
 * device; EntryFits then tests table entries against the limits. Results are indexes into
 * PageSizeTable.
 */
#include "config/PageSizes.h"

#include "interfaces/IKFTDevice.h"
#include "shared/OptionFlags.h"
#include "shared/ScannerDevice.h"

#include <algorithm>
#include <cmath>

namespace kf::config {

DeviceSizeLimits DeriveSizeLimits(const _KFSCANINFO& info, std::optional<LONG> minimumWidth,
                                  std::optional<LONG> minimumHeight, std::string_view deviceName, std::string_view capabilities)
{
    DeviceSizeLimits limits;
    // The feeder's bed is used even when there is a flatbed as well.
    if (info.Sheetfed > 0 || info.ADF > 0) {
        limits.maximumWidth = info.ADFBedWidth;
        limits.maximumHeight = info.ADFBedHeight;
    } else if (info.Flatbed > 0) {
        limits.maximumWidth = info.BedWidth;
        limits.maximumHeight = info.BedHeight;
    } else {
        limits.hasTransport = false;
    }
    limits.feederOnly = info.Sheetfed > 0 || (info.ADF > 0 && info.Flatbed == 0 && info.Sheetfed == 0);
    // Hundredths become thousandths of an inch: 250 gives 2500. Without an answer the defaults of
    // 3500 and 2000 stay.
    if (minimumWidth) limits.minimumWidth = static_cast<double>(*minimumWidth) * 10.0;
    if (minimumHeight) limits.minimumHeight = static_cast<double>(*minimumHeight) * 10.0;
    // A negative height would turn into a huge unsigned number, so it is raised to 0 first.
    const unsigned capped = kf::shared::GetMaxPageLength(deviceName, static_cast<unsigned>(std::max<LONG>(limits.maximumHeight, 0)));
    const double height = std::max(static_cast<double>(capped), limits.minimumHeight);
    // The limit is tested before the cast, as a double too large for LONG has no defined
    // conversion.
    limits.maximumHeight = height >= 2147483647.0 ? 2147483647 : static_cast<LONG>(height);
    limits.doubleFeed = capabilities.find("DOUBLEFD") != std::string_view::npos;
    return limits;
}

DeviceSizeLimits DeviceSizeLimitsOf(const kf::shared::ScannerDevice& device)
{
    _KFSCANINFO info = device.GetScanInfo();
    // Reuses the scan information record as the answer's buffer, clearing Value before each query.
    const auto minimum = [&](DWORD id) -> std::optional<LONG> {
        info.Value = 0;
        if (device.QueryValue(id, info) != 0) return std::nullopt;
        return info.Value;
    };
    const std::optional<LONG> width = minimum(kf::device::MinimumPageWidth);
    const std::optional<LONG> height = minimum(kf::device::MinimumPageLength);
    return DeriveSizeLimits(info, width, height, device.GetDeviceName(), device.GetCapabilities());
}

DeviceSizeLimits UnknownSizeLimits()
{
    DeviceSizeLimits limits;
    limits.known = false;
    return limits;
}

// The custom entry is 0 by 0 and skips the minimum test, so it fits every scanner. A 210 by 297 mm
// entry counts as 8267 by 11692.
bool EntryFits(const PageSizeEntry& entry, const DeviceSizeLimits& limits)
{
    if (!limits.known) return true;
    const PageSize size = EntrySize(entry);
    if (size.width > static_cast<DWORD>(limits.maximumWidth) || size.height > static_cast<DWORD>(limits.maximumHeight)) return false;
    if (limits.feederOnly && !entry.isCustom()) {
        if (static_cast<LONG>(size.width) < limits.truncatedMinimumWidth() ||
            static_cast<LONG>(size.height) < limits.truncatedMinimumHeight())
            return false;
    }
    // The landscape ID card sizes only on scanners that detect double feeds.
    if ((entry.stringId == 437 || entry.stringId == 438) && !limits.doubleFeed) return false;
    return true;
}

std::vector<int> OfferedEntries(const DeviceSizeLimits& limits)
{
    std::vector<int> offered;
    for (std::size_t i = 0; i < PageSizeTable.size(); ++i)
        if (EntryFits(PageSizeTable[i], limits)) offered.push_back(static_cast<int>(i));
    return offered;
}

std::vector<int> AllEntries()
{
    std::vector<int> all;
    for (std::size_t i = 0; i < PageSizeTable.size(); ++i) all.push_back(static_cast<int>(i));
    return all;
}

// Inch sizes must match exactly. Metric ones may be 1 mm off, because truncation loses that much:
// 210 mm is 8267 thousandths, which converts back to 209.
bool EntryMatches(const PageSizeEntry& entry, LONG width, LONG height)
{
    if (!entry.metric) return static_cast<DWORD>(width) == entry.width && static_cast<DWORD>(height) == entry.height;
    const long long w = static_cast<long long>(width) * 254 / 10000 - static_cast<long long>(entry.width);
    const long long h = static_cast<long long>(height) * 254 / 10000 - static_cast<long long>(entry.height);
    return std::llabs(w) < 2 && std::llabs(h) < 2;
}

// The loop runs on after a hit, so the order of candidates decides between several matches.
int MatchPageSize(const std::vector<int>& candidates, LONG width, LONG height)
{
    int match = kCustomPageSizeIndex;
    for (int index : candidates)
        if (EntryMatches(PageSizeTable[static_cast<std::size_t>(index)], width, height)) match = index;
    return match;
}

} // namespace kf::config
