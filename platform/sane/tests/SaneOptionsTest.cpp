// A device's options as texts, read and set on the SANE test backend, whose test options have every
// kind, unit and constraint an option may have.
#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneLibrary.h"

#include "platform/core/HResult.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kf::sane;

namespace {

// The answer points into the caller's vector, so the listing must be kept in a variable for as
// long as the option is used. A missing name gives nullptr, which is why the tests assert the
// pointer before reading through it.
const SaneOption* optionNamed(const std::vector<SaneOption>& options, const std::string& name)
{
    const auto it = std::find_if(options.begin(), options.end(), [&](const SaneOption& o) { return o.name == name; });
    return it == options.end() ? nullptr : &*it;
}

std::unique_ptr<SaneDevice> openTestDevice() { return SaneDevice::open(SaneLibrary::acquire(), "test:0"); }

// Takes a single listing before anything is set, so the expected values are those the device
// starts with. The options picked cover text, decimal, integer, switch and action, then the states
// in which a value is missing.
TEST(SaneOptions, EveryOptionComesWithItsGroupKindLimitsAndValue)
{
    const auto device = openTestDevice();
    const auto options = device->options();
    ASSERT_TRUE(optionNamed(options, "enable-test-options")) << "fixture: the test options are on";

    const SaneOption* mode = optionNamed(options, "mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->group, "Scan Mode");
    EXPECT_EQ(mode->kind, OptionKind::Text);
    EXPECT_EQ(mode->choices, (std::vector<std::string>{"Gray", "Color"}));
    EXPECT_EQ(mode->values, std::vector<std::string>{"Gray"});
    EXPECT_TRUE(mode->settable && mode->readable && mode->active);

    const SaneOption* resolution = optionNamed(options, "resolution");
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->kind, OptionKind::Decimal);
    EXPECT_EQ(resolution->unit, "dpi");
    EXPECT_EQ(resolution->minimum, 1.0);
    EXPECT_EQ(resolution->maximum, 1200.0);

    const SaneOption* range = optionNamed(options, "fixed-constraint-range");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->group, "Fixed test options");
    EXPECT_EQ(range->unit, "\xc2\xb5s");
    // SANE keeps decimals as fixed-point words in steps of 1/65536, so -42.17 is only approximated
    // and needs a tolerance. The step of 2 is held exactly and can be compared as it is.
    EXPECT_NEAR(*range->minimum, -42.17, 1e-4);
    EXPECT_EQ(range->step, 2.0);
    EXPECT_EQ(range->values, std::vector<std::string>{"41.83"}) << "decimals with a point, trailing zeros dropped";
    EXPECT_TRUE(range->advanced);

    const SaneOption* words = optionNamed(options, "int-constraint-word-list");
    ASSERT_TRUE(words);
    EXPECT_EQ(words->kind, OptionKind::Integer);
    // A SANE word list starts with its own length. Finding -42 in front shows that the length was
    // not taken for a choice.
    EXPECT_EQ(words->choices.front(), "-42");
    EXPECT_EQ(words->choices.back(), "1073741824");

    const SaneOption* array = optionNamed(options, "int-constraint-array");
    ASSERT_TRUE(array);
    // With a count of 1 the size check below would also pass for an option read as a single value.
    EXPECT_GT(array->count, 1);
    EXPECT_EQ(array->values.size(), static_cast<std::size_t>(array->count)) << "one text per element";

    const SaneOption* sensor = optionNamed(options, "bool-hard-select-soft-detect");
    ASSERT_TRUE(sensor);
    EXPECT_EQ(sensor->kind, OptionKind::Switch);
    EXPECT_FALSE(sensor->settable) << "only a hand on the device sets it";
    EXPECT_EQ(sensor->values, std::vector<std::string>{"no"});

    // Unlike the sensor above, this switch lacks soft detection, so software can neither set it
    // nor read it.
    const SaneOption* hidden = optionNamed(options, "bool-hard-select");
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->values.empty()) << "it cannot be read";

    const SaneOption* action = optionNamed(options, "button");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->kind, OptionKind::Action);
    EXPECT_FALSE(action->settable || action->readable);

    const SaneOption* limit = optionNamed(options, "read-limit-size");
    ASSERT_TRUE(limit);
    EXPECT_FALSE(limit->active) << "read-limit is off";
    EXPECT_TRUE(limit->values.empty()) << "an inactive option has no value";
}

// Sends each row's text to one open device, which keeps the values set by earlier rows. An
// accepted text must come back from setOption and again from a new listing; a refused one must
// throw E_INVALIDARG with the reason in its text.
TEST(SaneOptions, SetsAllowedTextsAsTheDeviceKeepsThemAndRefusesTheRest)
{
    // A row fills either kept or refusal and leaves the other empty; the checks tell the two
    // outcomes apart by kept alone.
    struct Case {
        const char* why;
        std::string name;
        std::string text;
        std::string kept;      // empty: refused
        std::string refusal;   // a part of the refusal's text
    };
    // Rounded values follow from steps counted from the minimum, not from zero. For
    // fixed-constraint-range, 50 lies 92.17 above -42.17, which is 46.085 steps of 2; the nearest
    // whole step, 46, gives -42.17 + 92 = 49.83. In the same way 27 is no step of the integer
    // range that starts at 4, and 28 is kept.
    const Case cases[] = {
        {"a listed text", "mode", "Color", "Color", ""},
        {"a text not listed", "mode", "Colour", "", "one of Gray, Color"},
        {"a whole number between steps is rounded by the device", "int-constraint-range", "27", "28", ""},
        {"a whole number beyond the range", "int-constraint-range", "200", "", "a number from 4 to 192"},
        {"a listed number", "int-constraint-word-list", "17", "17", ""},
        {"a number not listed", "int-constraint-word-list", "18", "", "one of -42, -8, 0, 17"},
        {"a decimal without limits", "fixed", "3.25", "3.25", ""},
        {"a decimal between steps", "fixed-constraint-range", "50", "49.83", ""},
        {"a decimal with a comma", "fixed", "3,25", "", "a number"},
        {"a listed decimal", "fixed-constraint-word-list", "129.5", "129.5", ""},
        {"a switch", "bool-soft-select-soft-detect", "yes", "yes", ""},
        {"no switch value", "bool-soft-select-soft-detect", "maybe", "", "yes or no"},
        {"free text", "string", "any words", "any words", ""},
        {"text longer than the option holds", "string", std::string(4096, 'x'), "", "a text"},
        {"a listed string", "string-constraint-string-list", "Second entry", "Second entry", ""},
        {"a sensor cannot be set", "bool-hard-select-soft-detect", "yes", "", "cannot be set"},
        {"an array is not one value", "int-constraint-array", "1", "", "cannot be set"},
        {"an inactive option", "read-limit-size", "100", "", "cannot be set"},
        {"no such option", "no-such-option", "1", "", "has no option"},
        {"not a number", "resolution", "high", "", "a number from 1 to 1200"},
    };
    const auto device = openTestDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            EXPECT_EQ(device->setOption(c.name, c.text), c.kept);
            // If setOption answered an empty text for a row meant to be refused, the comparison
            // above would pass; this check still fails it.
            EXPECT_FALSE(c.kept.empty()) << "set, not refused";
            // Listed anew for each row, because an earlier listing would hold the values from
            // before the call.
            const auto options = device->options();
            const SaneOption* read = optionNamed(options, c.name);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->values, std::vector<std::string>{c.kept}) << "the device reads back what it kept";
        } catch (const kf::core::HResultError& error) {
            // A row that should have been accepted fails here and shows the device's reason. Its
            // empty refusal is found in any text, so the search below cannot catch it.
            EXPECT_TRUE(c.kept.empty()) << error.what();
            EXPECT_EQ(error.hresult(), E_INVALIDARG);
            // Only a part is searched for, so a row can give the start of a long list: "one of
            // -42, -8, 0, 17" stops well before the last choice, 1073741824.
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
        }
    }
}

} // namespace
