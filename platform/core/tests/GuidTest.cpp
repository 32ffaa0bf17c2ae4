/*
 * Checks that GUID text is parsed strictly, written in one fixed form and generated as random
 * version 4 values. Parsing accepts either case, with both braces or with none, and answers an
 * empty optional for everything else in the table. The written form is upper case with braces, so
 * a round trip compares values and not the original text.
 */
#include "platform/core/Guid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

struct GuidCase {
    const char* why;
    std::string_view text;
    bool valid;
};
// The groups must have 8-4-4-4-12 digits. The row with the misplaced dash has the right total
// length but groups of 9 and 3, so a length check alone would accept it.
constexpr GuidCase kGuidCases[] = {
    {"braces, upper case", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", true},
    {"no braces, lower case", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", true},
    {"opening brace only", "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", false},
    {"closing brace only", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", false},
    {"one digit short", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F}", false},
    {"dash misplaced", "{0F1E2D3C4-B5A-6978-8796-A5B4C3D2E1F0}", false},
    {"not hex", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1G0}", false},
    {"empty", "", false},
    {"star form of a configuration key", "*0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0*", false},
};

TEST(Guid, ParsesOnlyWellFormedTextAndRoundTrips)
{
    for (const auto& c : kGuidCases) {
        SCOPED_TRACE(c.why);
        const auto guid = GUID::parse(c.text);
        ASSERT_EQ(guid.has_value(), c.valid);
        if (guid) {
            EXPECT_EQ(GUID::parse(guid->toString()), guid);
        }
    }
}

TEST(Guid, FormatsAsThirtyEightUpperCaseCharactersInRegistryByteOrder)
{
    const auto g = GUID::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Data1, 0x0F1E2D3Cu);
    EXPECT_EQ(g->Data2, 0x4B5A);
    // Data4 holds the last two groups byte by byte as written, so 8796 starts it with 0x87 and the
    // final F0 is its eighth byte.
    EXPECT_EQ(g->Data4[0], 0x87);
    EXPECT_EQ(g->Data4[7], 0xF0);
    EXPECT_EQ(g->toString(), "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    // Being constexpr, this also proves that makeGuid can be evaluated at compile time.
    constexpr GUID fromConstant = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(fromConstant, *g);
}

TEST(Guid, CreatesDistinctVersionFourGuids)
{
    std::unordered_set<GUID> seen;
    for (int i = 0; i < 1000; ++i) {
        const GUID g = GUID::create();
        // The top four bits of Data3 hold the version.
        EXPECT_EQ(g.Data3 >> 12, 4);
        // The two highest bits must be binary 10, the standard variant, so this byte lies between
        // 0x80 and 0xBF.
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(g).second);
    }
    EXPECT_TRUE(GUID_NULL.isNull());
}

} // namespace
