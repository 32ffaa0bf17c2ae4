// The scan settings page's rules without a window: the device's resolution text, the resolution a
// record ends up with, and configuration names.
#include "config/ScanSettings.h"

#include <gtest/gtest.h>

namespace kf::config {
namespace {

// One device text and the list it must give. The maximum is inclusive: 2400 is kept under a
// maximum of 2400. Order is that of the text, nothing is sorted.
struct ResolutionCase {
    const char* why;
    std::string_view text;
    LONG maximum;
    std::vector<LONG> expected;
};
const ResolutionCase kResolutionCases[] = {
    {"the device's order is kept", "75,100,150,200,300,400,600", 1200, {75, 100, 150, 200, 300, 400, 600}},
    {"a last value above the maximum is dropped", "100,300,4800", 1200, {100, 300}},
    {"the high-resolution maximum keeps 2400", "100,300,2400", 2400, {100, 300, 2400}},
    {"a trailing comma adds no 0 dpi", "100,300,", 1200, {100, 300}},
    {"empty pieces and words are skipped", ",abc,,200", 1200, {200}},
    {"leading digits count as with atoi", "150dpi,300 ", 1200, {150, 300}},
    {"zero and a number too large to hold are skipped", "0,99999999999999,600", 1200, {600}},
    {"an empty text gives an empty list", "", 1200, {}},
};

// For an empty list lastIndex() is -1, the size less one, so callers can tell it from a list with
// the single index 0.
TEST(ScanSettings, ResolutionTextKeepsOnlyPositiveNumbersUpToTheMaximum)
{
    for (const auto& c : kResolutionCases) {
        SCOPED_TRACE(c.why);
        const ResolutionList list = parseResolutions(c.text, c.maximum);
        EXPECT_EQ(list.values, c.expected);
        EXPECT_EQ(list.lastIndex(), static_cast<int>(c.expected.size()) - 1);
    }
    // More than twenty values and a text far longer than 259 characters are read whole.
    std::string longText;
    // The numbers 1 to 300, each with a comma, make 18 + 270 + 804 = 1092 characters.
    for (int i = 1; i <= 300; ++i) longText += std::to_string(i) + ",";
    EXPECT_EQ(parseResolutions(longText, 1200).values.size(), 300u);
}

// The index is the position in the list after the choice; chosenX and chosenY are what the two
// values have become by then.
struct ChoiceCase {
    const char* why;
    LONG x;
    LONG y;
    int index;
    LONG chosenX;
    LONG chosenY;
};

TEST(ScanSettings, MissingResolutionsAreHalvedThenReplacedByTheFirstAbove200)
{
    // The index follows x, and y goes through the same number of halvings: 2400 and 1200 need two,
    // giving 600 and 300. When x falls below 200 unlisted, both become 300, the first entry above
    // 200; the entry 200 itself does not count.
    const ResolutionList list{{75, 100, 150, 200, 300, 400, 600}};
    const ChoiceCase cases[] = {
        {"listed as it is", 300, 300, 4, 300, 300},
        {"1200 halves to 600", 1200, 1200, 6, 600, 600},
        {"halving keeps the two apart", 2400, 1200, 6, 600, 300},
        {"0 is below 200 at once: the first entry above 200", 0, 0, 4, 300, 300},
        {"a negative value likewise", -5, 0, 4, 300, 300},
        {"500 halves to 250, then 125 is below 200", 500, 500, 4, 300, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // chooseResolution changes both values in place, so each case works on copies.
        LONG x = c.x, y = c.y;
        EXPECT_EQ(chooseResolution(list, x, y), c.index);
        EXPECT_EQ(x, c.chosenX);
        EXPECT_EQ(y, c.chosenY);
    }
    // 500 becomes 250 and then 125, which is below 200. The list has nothing above 200, so index 0
    // is returned although x stays at 125 and not at the 75 of that entry.
    LONG x = 500, y = 500;
    EXPECT_EQ(chooseResolution(ResolutionList{{75, 100}}, x, y), 0) << "nothing above 200: the first entry";
    EXPECT_EQ(x, 125) << "the halved value stays";
    x = 300;
    EXPECT_EQ(chooseResolution(ResolutionList{}, x, y), -1);
    EXPECT_EQ(x, 300) << "an empty list leaves the record alone";
}

TEST(ScanSettings, NamesAreNotBlankAndFitTheRecordAtACharacterBoundary)
{
    EXPECT_FALSE(IsValidConfigurationName(""));
    EXPECT_FALSE(IsValidConfigurationName("   "));
    EXPECT_TRUE(IsValidConfigurationName(" a "));
    // A name of one-byte characters fills the limit exactly: 80 are cut to 63.
    EXPECT_EQ(fitConfigurationName(std::string(80, 'x')), std::string(63, 'x'));
    // 31 two-byte characters are 62 bytes; the 32nd would need bytes 63 and 64.
    std::string umlauts;
    for (int i = 0; i < 40; ++i) umlauts += "\xC3\xBC";
    EXPECT_EQ(fitConfigurationName(umlauts).size(), 62u) << "never half a character";
}

} // namespace
} // namespace kf::config
