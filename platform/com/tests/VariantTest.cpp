/*
 * Checks that a variant remembers which kind of value it was built from, answers only through the
 * accessor of that kind, and is empty after VariantClear.
 */
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

namespace {

TEST(Variant, KeepsKindAndValue)
{
    struct Case {
        const char* why;
        VARIANT value;
        VARTYPE vt;
    };
    // The text case also guards the choice of constructor: a string literal converts to bool by
    // itself if nothing closer takes it.
    const Case cases[] = {
        {"empty", VARIANT(), VT_EMPTY},
        {"signed", VARIANT(LONG{-5}), VT_I4},
        {"unsigned", VARIANT(std::uint32_t{5}), VT_UI4},
        {"boolean", VARIANT(true), VT_BOOL},
        {"text", VARIANT("scan"), VT_BSTR},
    };
    // Every accessor is asked in every case, so for the LONG -5 only i4 may answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.value.vt(), c.vt);
        EXPECT_EQ(c.value.i4().has_value(), c.vt == VT_I4);
        EXPECT_EQ(c.value.ui4().has_value(), c.vt == VT_UI4);
        EXPECT_EQ(c.value.boolean().has_value(), c.vt == VT_BOOL);
        EXPECT_EQ(c.value.bstr() != nullptr, c.vt == VT_BSTR);
    }
    EXPECT_EQ(VARIANT(LONG{-5}).i4(), -5);
    EXPECT_EQ(*VARIANT("scan").bstr(), "scan");
    EXPECT_NE(VARIANT(LONG{1}), VARIANT(std::uint32_t{1})) << "same number, different kinds";
    VARIANT v("text");
    ASSERT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt(), VT_EMPTY);
}

} // namespace
