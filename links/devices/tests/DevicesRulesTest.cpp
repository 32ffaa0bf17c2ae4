// The printer links' rules that need no print server: which queues are offered, where an image lands on
// the page, the order of pages and copies, and the options read from a button's link profile.
#include "links/devices/DeviceList.h"
#include "links/devices/DocumentPrinter.h"
#include "links/devices/FaxNumbers.h"
#include "links/devices/PageLayout.h"
#include "links/devices/PrintOptions.h"
#include "platform/print/PrintSettings.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kf::links::devices;
using kf::print::PagePlacement;
using kf::registry::Key;

namespace {

// The example device: Letter at 600 dpi with 100-pixel margins.
constexpr PageGeometry kLetter600{5100, 6600, 100, 100, 600, 600};

// An image is first scaled to device pixels, so 2550 pixels at 300 dpi become 5100 at 600 dpi.
// What exceeds the 4900 by 6400 pixels between the margins is then reduced by whole thousandths.
// Remainders are dropped, so a change in rounding shows up here as a difference of a pixel or
// more.
TEST(PageLayout, PlacesImagesAsTheDeviceExampleShows)
{
    struct Case {
        const char* why;
        ImageGeometry image;
        LayoutOptions options;
        std::optional<PagePlacement> expected;
    };
    const LayoutOptions fit{.AutoRotate = true, .ActualSize = false, .MaintainAspect = false, .Center2Page = true};
    const LayoutOptions aspect{.AutoRotate = true, .ActualSize = false, .MaintainAspect = true, .Center2Page = true};
    const LayoutOptions noRotate{.AutoRotate = false, .ActualSize = false, .MaintainAspect = true, .Center2Page = true};
    // With centring off the expected position is the margin itself, and the full 5100 by 6600
    // pixels stay although only 4900 by 6400 fit between the margins.
    const LayoutOptions actual{.AutoRotate = true, .ActualSize = true, .MaintainAspect = false, .Center2Page = false};
    // Traced for the first row: 4900 * 1000 / 5100 gives 960 and 6400 * 1000 / 6600 gives 969. The
    // smaller one reduces both sides, to 4896 and 6336, and half of the space left over gives x =
    // 2 and y = 32. In the second row the height uses its own 969 and becomes 6395. The unrotated
    // landscape is 6600 wide, so its factor is 742.
    const Case cases[] = {
        {"portrait, aspect kept: sx 960 wins over sy 969", {2550, 3300, 300, 300}, aspect, PagePlacement{2, 32, 4896, 6336, false}},
        {"portrait, each side reduced on its own", {2550, 3300, 300, 300}, fit, PagePlacement{2, 2, 4896, 6395, false}},
        {"landscape with auto-rotate is turned clockwise", {3300, 2550, 300, 300}, fit, PagePlacement{2, 2, 4896, 6395, true}},
        {"landscape without auto-rotate is reduced to the page width", {3300, 2550, 300, 300}, noRotate,
         PagePlacement{1, 1308, 4897, 3784, false}},
        {"actual size runs off the page and is not moved", {2550, 3300, 300, 300}, actual,
         PagePlacement{100, 100, 5100, 6600, false}},
        {"a small image is never enlarged", {300, 300, 300, 300}, fit, PagePlacement{2150, 2900, 600, 600, false}},
        {"an image under 1/100 inch counts as upright", {1, 2, 300, 300}, fit, PagePlacement{2449, 3198, 2, 4, false}},
        {"an image dpi of 0 fails the page", {2550, 3300, 0, 300}, fit, std::nullopt},
        {"sizes past 32 bits fail the page", {2000000000, 3300, 1, 300}, fit, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto placement = layoutPage(c.image, kLetter600, c.options);
        // This has to be an ASSERT: it ends the test on a mismatch, so past the next line both
        // optionals hold a value and can be dereferenced.
        ASSERT_EQ(placement.has_value(), c.expected.has_value());
        if (!placement) continue;
        EXPECT_EQ(placement->x, c.expected->x);
        EXPECT_EQ(placement->y, c.expected->y);
        EXPECT_EQ(placement->width, c.expected->width);
        EXPECT_EQ(placement->height, c.expected->height);
        EXPECT_EQ(placement->turnClockwise, c.expected->turnClockwise);
    }
    // Only the horizontal dpi is 0 here: one unusable direction is enough.
    EXPECT_EQ(layoutPage({2550, 3300, 300, 300}, {5100, 6600, 100, 100, 0, 600}, fit), std::nullopt)
        << "a device dpi of 0 fails the page too";
}

// Two documents in three copies: collated repeats the whole set, otherwise the copies of one
// document stay together. Only the document index of each planned page is compared.
TEST(DocumentPrinter, PlansCopiesCollatedOrTogether)
{
    const auto order = [](bool collate) {
        std::vector<std::size_t> documents;
        for (const auto& page : planPages(2, 3, collate)) documents.push_back(page.document);
        return documents;
    };
    EXPECT_EQ(order(true), (std::vector<std::size_t>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(order(false), (std::vector<std::size_t>{0, 0, 0, 1, 1, 1}));
}

// Text without leading digits counts as 0 and is not a failure. Only a number that does not fit
// gives no value: 4294967295 is the largest 32-bit value and is kept, one more is refused.
TEST(PrintOptions, CopiesAreTheLeadingDigitsWithin32Bits)
{
    struct Case { const char* text; std::optional<std::uint32_t> copies; };
    const Case cases[] = {
        {"3", 3u}, {"3x", 3u}, {"", 0u}, {"0", 0u}, {"abc", 0u}, {"4294967295", 4294967295u},
        {"4294967296", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseCopies(c.text), c.copies);
    }
}

// The blob is kept only if its size value is a DWORD equal to the number of bytes stored. Dropping
// it does not disturb the rest: the expectations on copies and flags are the same for all three
// rows.
TEST(PrintOptions, ReadsTheProfileAndKeepsOnlyAWholeSettingsBlob)
{
    const std::string path = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\P1";
    const auto blob = kf::print::encodePrintSettings({"KF PDF Writer", "media=iso_a4_210x297mm"});
    struct Case {
        const char* why;
        DWORD sizeType;
        DWORD size;
        bool kept;
    };
    const Case cases[] = {
        {"size and blob agree", REG_DWORD, static_cast<DWORD>(blob.size()), true},
        {"a size unequal to the blob", REG_DWORD, static_cast<DWORD>(blob.size() + 1), false},
        {"a size stored as text", REG_SZ, static_cast<DWORD>(blob.size()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Key key = Key::create(HKEY_CURRENT_USER, path);
        key.writeString("kfDevice_Copies", "3x");
        key.writeDword("kfDevice_CollateCopies", 1);
        key.writeDword("kfDevice_MaintainAspect", 2);   // only exactly 1 is on
        key.writeBinary("kfDevice_DevMode", blob.data(), blob.size());
        if (c.sizeType == REG_DWORD) key.writeDword("kfDevice_DevModeSize", c.size);
        else key.writeString("kfDevice_DevModeSize", std::to_string(c.size));

        PrintOptions options;
        ReadPrintOptions(options, path);
        EXPECT_EQ(options.Copies, 3u);
        EXPECT_TRUE(options.CollateCopies);
        EXPECT_FALSE(options.Layout.MaintainAspect);
        EXPECT_FALSE(options.Layout.AutoRotate) << "a flag missing from the profile is off";
        EXPECT_EQ(!options.DevMode.empty(), c.kept);
        // Each round clears its profile, so the next one starts without values left over.
        Key(std::move(key)).deleteTree("");
    }

    // A missing profile differs from a profile without flags: here the defaults stay, with
    // AutoRotate on and one copy, while above an existing profile that lacks AutoRotate turned it
    // off.
    PrintOptions defaults;
    ReadPrintOptions(defaults, path + "\\Missing");
    EXPECT_TRUE(defaults.Layout.AutoRotate && defaults.Layout.Center2Page && !defaults.Layout.ActualSize);
    EXPECT_EQ(defaults.Copies, 1u);
}

// The same queues go through discoverDevices twice, for printers and for faxes, and each row names
// the list that must hold its queue. The rules that skip a queue win over the fax rule, as the row
// with RURIDIDI in the driver shows.
TEST(DeviceList, OffersFaxAndPrinterQueuesApartAndRecordsThem)
{
    const std::string container = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0";
    const std::string longName(128, 'L');
    struct Case {
        const char* why;
        kf::print::PrintQueue queue;
        const char* offeredBy;   // "printer", "fax" or "none"
        // The key name of the queue's record: the queue name in capitals without the server part,
        // so "\\srv\Laser 1" is recorded as "LASER 1". Null where no record is looked up.
        const char* subkey;
    };
    const Case cases[] = {
        {"plain printer", {"Laser", "ipp://host/printers/laser", "HP LaserJet", false}, "printer", "LASER"},
        {"fax in the port, any case", {"Office", "socket://faX-gw", "Generic", false}, "fax", "OFFICE"},
        {"fax in the name", {"my-fax", "cups-pdf:/", "Generic", false}, "fax", "MY-FAX"},
        {"fax in the driver", {"Desk", "usb://x", "Brother FAX-2840", false}, "fax", "DESK"},
        {"the print system's own fax mark", {"Phone", "ipp://x", "Generic", true}, "fax", "PHONE"},
        {"Adobe PDF driver in any case", {"Writer", "cups-pdf:/", "adobe pdf converter", false}, "none", nullptr},
        {"our own driver", {"KF", "cups-pdf:/", "Keyfold Image Writer", false}, "none", nullptr},
        {"a name holding RAREVEZOV", {"rarevezov-1", "cups-pdf:/", "Generic", false}, "none", nullptr},
        {"a fax that is also skipped", {"Fax2", "cups-pdf:/", "RURIDIDI fax", false}, "none", nullptr},
        {"a network printer name", {"\\\\srv\\Laser 1", "smb://srv/Laser 1", "Generic", false}, "printer", "LASER 1"},
        {"a name of 128 bytes", {longName, "cups-pdf:/", "Generic", false}, "none", nullptr},
    };
    std::vector<kf::print::PrintQueue> queues;
    for (const auto& c : cases) queues.push_back(c.queue);
    const auto printers = discoverDevices(queues, false, container);
    const auto faxes = discoverDevices(queues, true, container);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto has = [&](const std::vector<DeviceRecord>& list) {
            return std::any_of(list.begin(), list.end(), [&](const auto& d) { return d.PrinterName == c.queue.name; });
        };
        EXPECT_EQ(has(printers), std::string(c.offeredBy) == "printer");
        EXPECT_EQ(has(faxes), std::string(c.offeredBy) == "fax");
        if (!c.subkey) continue;
        const bool fax = std::string(c.offeredBy) == "fax";
        const auto key = Key::tryOpen(HKEY_CURRENT_USER, container + (fax ? "\\Fax Devices\\" : "\\Print Devices\\") + c.subkey);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->readString("Port"), c.queue.deviceUri);
        EXPECT_EQ(key->readString("Driver"), c.queue.makeAndModel);
    }
    // The totals also catch a queue offered twice, which the search by name above would not
    // notice.
    EXPECT_EQ(printers.size(), 2u);
    EXPECT_EQ(faxes.size(), 4u);
}

// The result is the text to dial, with blanks dropped at both ends but kept inside, or no value.
// At least one digit is required, next to which only dialling signs and blanks pass, up to 64
// characters in the result.
TEST(FaxNumbers, OnlyTextThatCanBeDialledIsANumber)
{
    struct Case {
        const char* why;
        std::string text;
        std::optional<std::string> number;
    };
    const Case cases[] = {
        {"digits", "0301234567", "0301234567"},
        {"international with signs", "+49 (30) 123-45.67", "+49 (30) 123-45.67"},
        {"pause and tone signs", "0,,123*45#", "0,,123*45#"},
        {"blanks around are dropped", "  123  ", "123"},
        {"64 characters", std::string(64, '7'), std::string(64, '7')},
        {"65 characters", std::string(65, '7'), std::nullopt},
        {"no digit", "+-() ", std::nullopt},
        {"empty", "", std::nullopt},
        {"a letter", "030 CALLME", std::nullopt},
        {"a line break", "030\n123", std::nullopt},
        {"an option separator", "030 copies=9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(dialableNumber(c.text), c.number);
    }
}

TEST(FaxNumbers, RemembersTheLastTenNewestFirstEachOnce)
{
    kf::testing::TempRoot root;
    const std::string record = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Fax Devices\\FAX";
    EXPECT_TRUE(recentNumbers(record).empty());
    // Twelve numbers, 100 to 111, go in and ten are kept, so 100 and 101 fall out. Remembering 105
    // again moves it to the front instead of adding it: 105, 111, 110, 109, 108, 107, 106, 104,
    // 103, 102.
    for (int i = 0; i < 12; ++i) rememberNumber(record, std::to_string(100 + i));
    rememberNumber(record, "105");
    const auto numbers = recentNumbers(record);
    ASSERT_EQ(numbers.size(), kMaxRecentNumbers);
    EXPECT_EQ(numbers[0], "105") << "used again: first";
    EXPECT_EQ(numbers[1], "111");
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), "105"), 1);
    EXPECT_EQ(std::find(numbers.begin(), numbers.end(), "101"), numbers.end()) << "the oldest went";

    // A value changed outside the program: what cannot be dialled is not offered.
    Key::create(HKEY_CURRENT_USER, record).writeMultiString("RecentNumbers", {"123", "call me", "123", "456"});
    // Reading filters by itself, whatever was stored: the second 123 goes as well, and the rest
    // keep their order.
    EXPECT_EQ(recentNumbers(record), (std::vector<std::string>{"123", "456"}));
}

} // namespace
