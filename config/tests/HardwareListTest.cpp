// The texts the hardware page reads and writes, without a window: the tray program's scanner rows, the
// scanner type lines, sizes and the caption of a scanner's configuration frame.
#include "config/HardwareList.h"
#include "platform/core/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace kf::config {
namespace {

using kf::core::fieldText;

// A well-formed class id for the rows. The case with {not-a-class} shows what happens to one that
// isn't.
constexpr const char* kClass = "{6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B11}";

struct RowCase {
    const char* why;
    std::string text;
    LONG flags;
    bool parsed;
    std::string host, name, shortName, user;
    bool nullClass;
    DWORD expectedFlags;
};

TEST(HardwareRows, AreSplitFromTheRightAndCutToTheirFields)
{
    // Longer than the name and short name fields: 31 and 15 bytes of it are kept. The user text in
    // that case has 70 bytes, of which 63 remain, the 40 n and 23 u.
    const std::string forty(40, 'n');
    // Eight bytes come before the closing run of two-byte characters, so each of those starts at
    // an even offset. A cut at 31 bytes would fall inside the one at offset 30; the name must end
    // at 30 bytes instead.
    const std::string umlauts = "Sc\xC3\xA4nner\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4";
    const RowCase cases[] = {
        {"a local scanner", std::string("office\\") + kClass + "\\Desk #1\\Desk\\Unknown User", 0x1, true, "office", "Desk #1", "Desk", "Unknown User", false, 0x1},
        {"unit 500 is a workgroup scanner", std::string("office\\") + kClass + "\\Panel #501\\Panel\\u", 0x5, true, "office", "Panel #501", "Panel", "u", false, 0x4},
        {"unit 499 stays local", std::string("\\") + kClass + "\\Panel #499\\Panel\\u", 0x1, true, "", "Panel #499", "Panel", "u", false, 0x1},
        {"the number is read up to its first non-digit", std::string("h\\") + kClass + "\\Panel #7x500\\P\\u", 0x1, true, "h", "Panel #7x500", "P", "u", false, 0x1},
        {"a host holding \\ keeps it", std::string("domain\\host\\") + kClass + "\\Desk\\D\\u", 0x1, true, "domain\\host", "Desk", "D", "u", false, 0x1},
        {"a class id that does not parse", "h\\{not-a-class}\\Desk\\D\\u", 0x1, true, "h", "Desk", "D", "u", true, 0x1},
        {"40-byte names are cut to their fields", "h\\" + std::string(kClass) + "\\" + forty + "\\" + forty + "\\" + forty + std::string(30, 'u'),
         0x1, true, "h", std::string(31, 'n'), std::string(15, 'n'), forty + std::string(23, 'u'), false, 0x1},
        {"a cut never splits a character", "h\\" + std::string(kClass) + "\\" + umlauts + "\\s\\u", 0x1, true, "h",
         umlauts.substr(0, 30), "s", "u", false, 0x1},
        {"three \\ are too few", std::string("h\\") + kClass + "\\Desk\\D", 0x1, false, "", "", "", "", false, 0},
        {"no \\ at all", "nothing", 0x1, false, "", "", "", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto entry = parseHardwareInfo(c.text, c.flags);
        ASSERT_EQ(entry.has_value(), c.parsed);
        // A refused row has no fields to compare; the assertion above has already checked that the
        // refusal was expected.
        if (!entry) continue;
        EXPECT_EQ(fieldText(entry->host), c.host);
        EXPECT_EQ(fieldText(entry->name), c.name);
        EXPECT_EQ(fieldText(entry->shortName), c.shortName);
        EXPECT_EQ(fieldText(entry->user), c.user);
        // A class id that can't be parsed doesn't refuse the row: the entry is kept with a null
        // id.
        EXPECT_EQ(entry->clsid.isNull(), c.nullClass);
        EXPECT_EQ(entry->flags, c.expectedFlags);
        EXPECT_TRUE(kf::core::isValidUtf8(fieldText(entry->name)));
    }
}

// The order of the tests matters as much as the counts. {1, 1, 2, 1} gives 200, so a sheet-fed
// part wins over the flatbed, feeder and adapter beside it.
TEST(HardwareRows, ScannerTypeFollowsTheFirstMatchingDevicePart)
{
    struct TypeCase { const char* why; LONG flatbed, sheetfed, adf, tpa; unsigned id; };
    // A flatbed counts only when its number is exactly 1: two of them alone give 0, and two with a
    // feeder give the feeder's own type, 206. The id 0 means that no type fits.
    constexpr TypeCase cases[] = {
        {"sheet-fed duplex", 0, 2, 0, 0, 201},
        {"sheet-fed", 1, 1, 2, 1, 200},
        {"flatbed with duplex feeder", 1, 0, 2, 0, 204},
        {"flatbed with feeder", 1, 0, 1, 1, 203},
        {"flatbed with transparency adapter", 1, 0, 0, 1, 205},
        {"flatbed", 1, 0, 0, 0, 202},
        {"two flatbeds are not a flatbed", 2, 0, 0, 0, 0},
        {"two flatbeds and a feeder", 2, 0, 1, 0, 206},
        {"duplex feeder only", 0, 0, 2, 0, 207},
        {"transparency adapter only", 0, 0, 0, 1, 208},
        {"negative counts are nothing", -1, -1, -1, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Zeroed first, so only the four counts set below can decide the type.
        _KFSCANINFO info{};
        info.Flatbed = c.flatbed;
        info.Sheetfed = c.sheetfed;
        info.ADF = c.adf;
        info.TPA = c.tpa;
        EXPECT_EQ(scannerTypeStringId(info), c.id);
    }
}

// Sizes are thousandths of an inch shown with two decimals: 8500 is 8.50 and gets a leading blank
// to fill five characters, 11693 is 11.69. The width is a minimum, so 120000 gives the six
// characters of 120.00.
TEST(HardwareRows, SizesAreFiveCharactersWithTheUsersSeparator)
{
    EXPECT_EQ(inchText(8500, '.'), " 8.50") << "under ten inches starts with a blank";
    EXPECT_EQ(inchText(8500, ','), " 8,50");
    EXPECT_EQ(inchText(14000, '.'), "14.00");
    EXPECT_EQ(inchText(11693, ','), "11,69");
    EXPECT_EQ(inchText(120000, '.'), "120.00") << "wider numbers are not cut";
}

// Only the part of the name from # on is joined, and only when the second argument is true: "Panel
// #2" adds "#2", "Panel" adds nothing. The frame's own caption chooses the text in front.
TEST(HardwareRows, FrameCaptionJoinsTheUnitWithoutFormatting)
{
    EXPECT_EQ(deviceFrameCaption("Keyfold 4.6 Hardware Properties", false, "Desk #2"), "Device Configuration");
    EXPECT_EQ(deviceFrameCaption("Keyfold 4.6 Hardware Properties", true, "Panel #2"), "Device Configuration#2");
    EXPECT_EQ(deviceFrameCaption("Other", true, "Panel #2"), "DO NOT CHECK BUSY HARDWARE#2");
    EXPECT_EQ(deviceFrameCaption("Keyfold", true, "Panel #%s%n"), "Device Configuration#%s%n") << "a name is text, never a format";
    EXPECT_EQ(deviceFrameCaption("Keyfold", true, "Panel"), "Device Configuration");
}

} // namespace
} // namespace kf::config
