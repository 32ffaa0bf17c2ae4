// Dotted versions compared as numbers field by field, and the texts that are no dotted version.
#include "shared/DottedVersion.h"

#include <gtest/gtest.h>

namespace {

using kf::shared::compareDottedVersions;
using kf::shared::parseDottedVersion;

// Runs pairs of version texts through compareDottedVersions and expects a std::partial_ordering,
// where unordered means that at least one text is no dotted version. Each pair also goes through
// parseDottedVersion, so both functions must agree on what a version is.
TEST(DottedVersion, ComparesFieldByFieldAsNumbers)
{
    using O = std::partial_ordering;
    struct Case {
        const char* why;
        const char* left;
        const char* right;
        O order;
    };
    const Case cases[] = {
        {"a two-digit field is larger than a one-digit one", "9.1", "10.0", O::less},
        {"and the other way round", "10.0", "9.1", O::greater},
        {"the last field decides", "4.0.10.1", "4.0.9.911", O::greater},
        {"equal texts", "4.0.9.911", "4.0.9.911", O::equivalent},
        {"a missing field counts as 0", "4.0", "4.0.0.0", O::equivalent},
        {"a shorter version is older than a longer one with more than zeros", "4.0.9", "4.0.9.911", O::less},
        {"leading zeros do not count", "4.010", "4.10", O::equivalent},
        {"the empty text is the oldest version", "", "0.1", O::less},
        {"the empty text equals 0", "", "0", O::equivalent},
        {"the largest field that fits 32 bits", "4294967295", "4294967294", O::greater},
        {"letters make no version", "10.0b", "9.1", O::unordered},
        {"an empty field makes no version", "4..1", "4.0.1", O::unordered},
        {"a trailing dot makes no version", "4.1", "4.1.", O::unordered},
        {"a sign makes no version", "-1", "0", O::unordered},
        {"blanks make no version", "4. 1", "4.1", O::unordered},
        {"a field beyond 32 bits makes no version", "4294967296", "1", O::unordered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(compareDottedVersions(c.left, c.right), c.order);
        // Both texts must parse exactly when the pair has an order: "4.1" parses and "4.1." does
        // not, so that pair is unordered.
        EXPECT_EQ(parseDottedVersion(c.left).has_value() && parseDottedVersion(c.right).has_value(), c.order != O::unordered);
    }
}

} // namespace
