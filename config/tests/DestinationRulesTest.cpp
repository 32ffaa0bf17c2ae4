// The destination list's rules without a window: filters, row values, what Apply stores, tooltips,
// the Properties... request, format masks and the names that become store keys.
#include "config/DestinationRules.h"
#include "platform/core/Text.h"

#include <gtest/gtest.h>

namespace kf::config {
namespace {

using kf::core::copyToField;

// Exercises the destination list's rules as plain functions over link records, flag words and
// strings. Links are identified throughout by signatures, a broker id followed by a component id
// and a name in braces, and several signatures are joined with the character 0x03. The tests cover
// the way of a destination through the list: whether it is shown, which row value it gets, how the
// chosen ones are stored, and what the tooltip, the Properties... request and the format masks
// make of its record. They share only the small helpers that build records and signatures.
LinkCacheRecord record(std::string_view name, DWORD type, std::string_view signature, DWORD flags = 0, std::string_view exts = "")
{
    LinkCacheRecord r{};
    copyToField(r.Name, name);
    copyToField(r.LkID, signature);
    copyToField(r.Exts, exts);
    r.LinkFlags = flags;
    r.LinkType = type;
    return r;
}

const std::string kBroker = "{0F3B4C7E-0000-0000-0000-000000000001}";
// The component must bring its own braces while the name gets them here: sig("{C1}", "Folder") is
// the broker id followed by {C1}{Folder}.
std::string sig(std::string_view component, std::string_view name) { return kBroker + std::string(component) + "{" + std::string(name) + "}"; }

TEST(DestinationRules, CategoriesDecideWhichEntriesAButtonShows)
{
    struct Case {
        const char* why;
        DWORD type;
        DWORD flags;
        bool ocr;
        bool shown;
    };
    // KFCNFGFLAG_ALL and KFCNFGFLAG_SHOWALL differ: an unknown type stays hidden under the first
    // and is listed under the second. Two rules hold even against SHOWALL: text editors need OCR,
    // and type 0xF00B is refused.
    const Case cases[] = {
        {"image editors under the images category", 0xF001, KFCNFGFLAG_IMAGES, false, true},
        {"image editors hidden without it", 0xF001, KFCNFGFLAG_EMAIL, false, false},
        {"text editors need OCR", 0xF002, KFCNFGFLAG_TEXT, false, false},
        {"text editors with OCR", 0xF002, KFCNFGFLAG_TEXT, true, true},
        {"e-mail", 0xF004, KFCNFGFLAG_EMAIL, false, true},
        {"document management", 0xF005, KFCNFGFLAG_DOCS, false, true},
        {"PDF applications", 0xF006, KFCNFGFLAG_PDF, false, true},
        {"fax under copy", 0xF007, KFCNFGFLAG_COPY, false, true},
        {"print under fax", 0xF008, KFCNFGFLAG_FAX, false, true},
        {"storage", 0xF009, KFCNFGFLAG_STORE, false, true},
        {"still-image forwarding", 0xF00A, KFCNFGFLAG_STI, false, true},
        {"always shown needs no category", 0xF00C, 0, false, true},
        {"unknown types only under show-all", 0xF0EE, KFCNFGFLAG_ALL, false, false},
        {"show-all lists unknown types", 0xF0EE, KFCNFGFLAG_SHOWALL, false, true},
        {"show-all keeps text editors back without OCR", 0xF002, KFCNFGFLAG_SHOWALL, false, false},
        {"show-all lists text editors with OCR", 0xF002, KFCNFGFLAG_SHOWALL, true, true},
        {"the no-destination entry is never listed", 0xF00B, KFCNFGFLAG_SHOWALL | KFCNFGFLAG_ALL, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(entryShownForFlags(c.type, c.flags, c.ocr), c.shown);
    }
}

TEST(DestinationRules, SupportedLinksAllowOnlyTheNamedDestinations)
{
    struct Case {
        const char* why;
        std::vector<std::string> value;
        const char* name;
        bool allowed;
    };
    // Pieces are split at commas and compared without regard to case, but blanks are not trimmed:
    // "Folder, Email" gives "Folder" and " Email", and the second does not match "Email".
    const Case cases[] = {
        {"a listed name in another case", {"Folder,Email"}, "email", true},
        {"the first piece", {"Folder,Email"}, "FOLDER", true},
        {"a name not listed", {"Folder,Email"}, "Fax", false},
        {"a blank before a name is part of the piece", {"Folder, Email"}, "Email", false},
        {"a name with its blank matches that piece", {" Email"}, " email", true},
        {"an empty value allows everything", {""}, "Fax", true},
        {"no value allows everything", {}, "Fax", true},
        {"each string of a multi-string value is split", {"Folder,Print", "Email"}, "print", true},
        {"the last string of a multi-string value counts too", {"Folder,Print", "Email"}, "EMAIL", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(linkSupportedBy(c.name, c.value), c.allowed);
    }
}

TEST(DestinationRules, RowsMarkTheEventsDestinationsAndFillSixRows)
{
    const std::vector<LinkCacheRecord> entries = {
        record("Folder", 0xF009, sig("{C1}", "Folder")),
        record("Email", 0xF004, sig("{C2}", "Email")),
        record("Print", 0xF008, sig("{C3}", "Print")),
        record("Still Image Client", 0xF00A, kStillImageClientLink),
        record("No destinations available", 0xF00B, kNoDestinationLink),
    };
    // Takes the place of the category filter and hides only index 4, the no-destination entry.
    const auto notLast = [&](std::size_t i) { return i + 1 < entries.size(); };

    _KFEVENT single{};
    copyToField(single.Link, sig("{C2}", "Email"));
    DestinationRows rows = buildDestinationRows(entries, single, sig("{C3}", "Print"), notLast);
    // A listed row is 0x10000 plus the index of its entry, and a chosen one has 0x100000 added:
    // Email, index 1, becomes 0x110001. Four entries pass the filter, so the last two of the six
    // rows are filled with 0xFF.
    EXPECT_EQ(rows.values, (std::vector<LPARAM>{0x10000, 0x110001, 0x10002, 0x10003, 0xFF, 0xFF}))
        << "LinkEx counts only in multi-destination mode";

    _KFEVENT multi = single;
    multi.flags = KFCNFGFLAG_MULTI_DEST;
    // Link still names Email and the extra list adds Print and Folder. The rows keep the order of
    // the entries, whatever the order in the list.
    rows = buildDestinationRows(entries, multi, sig("{C3}", "Print") + "\x03" + sig("{C1}", "Folder"), notLast);
    EXPECT_EQ(rows.values, (std::vector<LPARAM>{0x110000, 0x110001, 0x110002, 0x10003, 0xFF, 0xFF}));

    _KFEVENT sti{};
    sti.flags = KFCNFGFLAG_MULTI_DEST;
    copyToField(sti.Link, kStillImageClientLink);
    rows = buildDestinationRows(entries, sti, "", notLast);
    EXPECT_TRUE(rows.linkCleared) << "the still-image client is dropped in multi-destination mode";
    EXPECT_EQ(rows.values[3], 0x10003) << "and its row is not chosen";
    EXPECT_EQ(rows.values[0], 0x110000) << "with nothing chosen the first row is";

    // The filter refuses every entry, yet the row carries index 4: the no-destination entry is put
    // in regardless of the filter, and is chosen.
    rows = buildDestinationRows(entries, single, "", [](std::size_t) { return false; });
    EXPECT_TRUE(rows.noDestination);
    EXPECT_EQ(rows.values, (std::vector<LPARAM>{0x110004, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
        << "all hidden gives the one chosen no-destination row";
}

TEST(DestinationRules, ApplyStoresTheFirstAsLinkAndTheOthersOnlyWithMultiDestination)
{
    const std::vector<std::string> chosen{"A", "B", "C"};
    StoredDestinations stored = destinationsToStore({"A", "B"}, false);
    EXPECT_EQ(stored.link, "A");
    EXPECT_EQ(stored.extraLinks, "") << "without MULTI_DEST only the first is stored";
    stored = destinationsToStore(chosen, true);
    EXPECT_EQ(stored.link, "A");
    // The literal is split because a hex escape takes every hex digit that follows; in one piece,
    // C would be read as part of the character code.
    EXPECT_EQ(stored.extraLinks, "B\x03" "C") << "no separator at either end";
}

TEST(DestinationRules, TooltipNamesCategoryAndFormats)
{
    // Answers "#" and the id for all but one string, so the expected tips show which id was asked
    // for: 2039 is the category line of type 0xF009.
    const auto text = [](unsigned id) { return id == 2044 ? std::string("All Formats") : "#" + std::to_string(id); };
    struct Case {
        const char* why;
        DWORD flags;
        const char* exts;
        std::string tip;
    };
    // Flag 0x100 takes the formats from the extension list, 0x2 accepts everything. Image formats
    // and text formats get a line each, and SPDF and IPDF count as text. The break after the image
    // line is there even when no text follows, but texts alone get no empty line before them.
    const Case cases[] = {
        {"fifteen formats are all formats", 0x100, "BMP,PNG,GIF,TIF,JPG,JP2,PDF,TXT,RTF,DOC,CSV,XLS,HTML,SPDF,IPDF",
         "Folder\n#2039\nAll Formats"},
        {"accepting everything without extensions", 0x2, "", "Folder\n#2039\nALL Formats"},
        {"searchable and normal PDF get their short names", 0x100, "SPDF,IPDF", "Folder\n#2039\nPDF\nsPDF,nPDF"},
        {"images only end without a text line", 0x100, "TIF,JPG", "Folder\n#2039\nTIF,JPG\n"},
        {"texts only", 0x100, "TXT,RTF", "Folder\n#2039\nTXT,RTF"},
        {"neither flag gives no format line", 0, "BMP", "Folder\n#2039"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(destinationTooltip(record("Folder", 0xF009, "x", c.flags, c.exts), text), c.tip);
    }
}

TEST(DestinationRules, PropertiesNameEachLinkComponentOnce)
{
    const std::string sta(kSendToApplicationClsid);
    // The first two differ only in the case of the component id and count as one component, for
    // which the first row's signature is kept. The broker id is taken off each signature and
    // returned once.
    const auto request = propertiesRequest({sig("{C1}", "Folder A"), sig("{c1}", "Folder B"), sig(sta, "Gimp")});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->broker, kBroker);
    EXPECT_EQ(request->signatures, "{C1}{Folder A}\x03" + sta + "{Gimp}") << "the second row of component C1 adds nothing";
    EXPECT_TRUE(request->sendToApplication);
    EXPECT_FALSE(propertiesRequest({"KEYFOLD4_INTERNAL:UNKNOWN"})) << "a signature without braces names no link";
}

TEST(DestinationRules, FormatMasksFollowTheExtensionsBySubstring)
{
    FormatMasks m = destinationFormatMasks(record("x", 0xF009, "x", 0x100, "SPDF"));
    EXPECT_EQ(m.text, 0x40u);
    EXPECT_EQ(m.pdf, 1u) << "SPDF contains PDF";
    // The record's flags include 0x2, which by itself accepts everything, and still TIFF is off:
    // the list passed in goes before the flag as well as before the record's own extensions.
    m = destinationFormatMasks(record("x", 0xF009, "x", 0x102, "TIF"), std::string_view("PDF"));
    EXPECT_EQ(m.tiff, 0u) << "the locked machine's extensions replace the link's own";
    EXPECT_EQ(m.pdf, 1u);
    m = destinationFormatMasks(record("x", 0xF009, "x", 0x2, ""));
    EXPECT_EQ(m.text, 0xFFu);
    EXPECT_EQ(m.image, 0x7u);
    // With neither flag set the extension list is not looked at, so BMP gives no mask.
    EXPECT_FALSE(destinationFormatMasks(record("x", 0xF009, "x", 0, "BMP")).any());
}

TEST(DestinationRules, EventKeysAndFunctionKeys)
{
    // 31 characters is the longest name accepted. Longer names that differ only behind the cut
    // would end up as one key.
    EXPECT_TRUE(usableEventKey(std::string(31, 'a')));
    EXPECT_FALSE(usableEventKey(std::string(32, 'a'))) << "a cut name can be another button's key";
    EXPECT_FALSE(usableEventKey(""));
    EXPECT_FALSE(usableEventKey("Scan\\Copy")) << "a backslash nests keys";
    // The index counts from zero, so 3 is the fourth key; with 12 as the second argument the
    // number is padded to two digits.
    EXPECT_EQ(functionKey(3, 12), "F04");
    EXPECT_EQ(functionKey(3, 5), "F4");
}

} // namespace
} // namespace kf::config
