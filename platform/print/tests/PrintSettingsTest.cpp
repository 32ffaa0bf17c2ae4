// The stored form of a button's printer settings.
#include "platform/print/PrintSettings.h"

#include <gtest/gtest.h>

namespace {

using kf::print::PrintSettings;

// Encodes one filled-in settings value, checks that it and an empty one decode back equal, then
// damages copies of the encoded bytes and expects the decoder to return nullopt for each.
TEST(PrintSettings, RoundTripsAndRefusesDamagedForms)
{
    const PrintSettings settings{"KF PDF Writer", "media=iso_a4_210x297mm sides=one-sided"};
    const auto stored = kf::print::encodePrintSettings(settings);
    // An ASSERT, because every damaged case but the empty one starts from these bytes: if they did
    // not decode intact, the refusals below would prove nothing.
    ASSERT_EQ(kf::print::decodePrintSettings(stored), settings);
    // Settings with nothing in them still decode to a value, unlike zero bytes, which give
    // nullopt.
    EXPECT_EQ(kf::print::decodePrintSettings(kf::print::encodePrintSettings({})), PrintSettings{});

    struct Case { const char* why; std::vector<std::uint8_t> bytes; };
    auto badMagic = stored;
    badMagic[0] = 'X';
    auto otherVersion = stored;
    otherVersion[4] = 2;
    auto cut = stored;
    cut.resize(stored.size() - 1);
    auto headerOnly = stored;
    headerOnly.resize(10);
    auto longer = stored;
    longer.push_back(0);
    auto hugeLength = stored;
    hugeLength[11] = 0xFF;   // a driver length far past the bytes
    const Case cases[] = {
        {"another program's bytes", badMagic},
        {"a version we do not know", otherVersion},
        {"cut short by one byte", cut},
        {"one byte too many", longer},
        {"a length past the end", hugeLength},
        {"header only, cut", headerOnly},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        // Names the failing case, since all share one EXPECT line.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(kf::print::decodePrintSettings(c.bytes), std::nullopt);
    }
}

} // namespace
