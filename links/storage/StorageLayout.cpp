/*
 * Turns a storage layout into the name of the subfolder a job goes to, and converts layouts to and
 * from their display texts. layoutFolder is the entry for a transfer: it picks the week, month or
 * type name and pairs it with its log line, or returns nothing when the documents belong in the
 * base folder. The functions keep no state; the date and the first document come from the caller.
 */
#include "links/storage/StorageLayout.h"

#include "platform/core/Text.h"
#include "shared/ResourceStrings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

namespace kf::links::storage {
namespace {

constexpr std::array<const char*, 12> kMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};

// Display texts in the order in which a stored text is matched.
constexpr std::array<std::pair<unsigned, StorageLayout>, 4> kMatchOrder = {{
    {101, STORAGELAYOUT_ROOT},
    {103, STORAGELAYOUT_MONTH},
    {107, STORAGELAYOUT_TYPE},
    {102, STORAGELAYOUT_WEEK},
}};

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int dayOfYear(const kf::core::LocalTime& day)   // 0 for 1 January
{
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int month = std::clamp(day.month, 1, 12);
    // The extra day counts only after February. 1 March 2024 gives 59 + 1 + 1 - 1 = 60, the same
    // day in 2023 gives 59.
    return kDaysBefore[month - 1] + (month > 2 && isLeapYear(day.year) ? 1 : 0) + day.day - 1;
}

} // namespace

unsigned layoutTextId(StorageLayout layout)
{
    switch (layout) {
    case STORAGELAYOUT_ROOT:  return 101;
    case STORAGELAYOUT_WEEK:  return 102;
    case STORAGELAYOUT_MONTH: return 103;
    case STORAGELAYOUT_TYPE:  return 107;
    }
    // Reached only by a value outside the enumeration, which is given the type layout's text.
    return 107;
}

StorageLayout layoutFromText(std::string_view text, StorageLayout current)
{
    for (const auto& [id, layout] : kMatchOrder)
        if (kf::core::equalsNoCase(text, kf::shared::LoadResourceString(id))) return layout;
    // A text that matches none of the four leaves the caller's layout as it was.
    return current;
}

std::string weekFolderName(const kf::core::LocalTime& day)
{
    // A new week starts on each day whose dayOfWeek is 0, and the days before the first of these
    // are week 0. Day 9 with dayOfWeek 3 gives (9 + 7 - 3) / 7 = 1, so "Week 01 2024"; day 1 with
    // dayOfWeek 4 gives 4 / 7 = 0.
    const int week = (dayOfYear(day) + 7 - day.dayOfWeek) / 7;
    char text[32];
    std::snprintf(text, sizeof text, "Week %02d %d", week, day.year);
    return text;
}

std::string monthFolderName(const kf::core::LocalTime& day)
{
    // The clamp keeps the index within the table for a month outside 1 to 12.
    return std::string(kMonthNames[static_cast<std::size_t>(std::clamp(day.month, 1, 12) - 1)]) + " " +
           std::to_string(day.year);
}

std::optional<std::string> typeFolderName(std::string_view firstDocument)
{
    // The extension belongs to the file name: a point in a folder name above it does not count.
    const auto slash = firstDocument.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? firstDocument : firstDocument.substr(slash + 1);
    const std::string extension = std::filesystem::path(std::string(name)).extension().string();
    // The extension includes its point, so "scan." yields just "." and counts as none, as does
    // "scan". "scan.jpg" gives "JPG Documents".
    if (extension.size() < 2) return std::nullopt;
    return kf::core::toUpper(extension.substr(1)) + " Documents";
}

std::optional<LayoutFolder> layoutFolder(StorageLayout layout, const kf::core::LocalTime& today,
                                         std::string_view firstDocument)
{
    switch (layout) {
    case STORAGELAYOUT_WEEK: {
        std::string name = weekFolderName(today);
        return LayoutFolder{name, "Transferring to week subfolder (" + name + ")."};
    }
    case STORAGELAYOUT_MONTH: {
        std::string name = monthFolderName(today);
        return LayoutFolder{name, "Transferring to month subfolder (" + name + ")."};
    }
    case STORAGELAYOUT_TYPE:
        if (auto name = typeFolderName(firstDocument))
            return LayoutFolder{*name, "Transferring to type subfolder (" + *name + ")."};
        return std::nullopt;
    case STORAGELAYOUT_ROOT:
        break;
    }
    return std::nullopt;
}

} // namespace kf::links::storage
