// The link cache as the panel reads it: real compound files written the way the broker writes them, with
// whole, short, overlong and missing parts.
#include "platform/com/ComPtr.h"
#include "platform/core/SpecialFolders.h"
#include "shared/LinkCacheReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using kf::link::LinkCacheReader;
namespace ui = kf::ui;

namespace {

LinkCacheRecord record(const std::string& name, std::uint32_t type)
{
    // The braces zero the whole record, so the strncpy calls below, which stop one byte short of
    // the field, still leave a terminator, and Exts stays empty.
    LinkCacheRecord r{};
    std::strncpy(r.Name, name.c_str(), sizeof r.Name - 1);
    const std::string signature = "{B0C1}{C0DE}{" + name + "}";
    std::strncpy(r.LkID, signature.c_str(), sizeof r.LkID - 1);
    r.LinkType = type;
    return r;
}

// A LINKS stream is the records' memory image end to end, with no count or header, so the number
// of links follows from the stream's length alone.
std::string bytesOf(const std::vector<LinkCacheRecord>& records)
{
    return {reinterpret_cast<const char*>(records.data()), records.size() * sizeof(LinkCacheRecord)};
}

// An image list of n icons, icon i filled with colour 0x10 * (i + 1).
std::string iconsOf(int n)
{
    ui::ImageList list(32, 32, ui::ILC_COLOR32 | ui::ILC_MASK, n, 1);
    for (int i = 0; i < n; ++i) {
        ui::Image icon(32, 32);
        // The red channel is one byte, so the colours stay distinct for up to 15 icons; a
        // sixteenth would need 0x100.
        icon.fill(ui::RGB(0x10 * (i + 1), 0, 0));
        list.addIcon(icon);
    }
    return list.write();
}

// A cache file with the streams given (a missing optional leaves the stream out).
ComPtr<IStorage> cacheWith(const std::optional<std::string>& icons, const std::optional<std::string>& links)
{
    // Counts on across the tests, so each storage gets a file name of its own (LinkCache1.KF4,
    // LinkCache2.KF4) and an exclusive open never meets an earlier one of this process.
    static int serial = 0;
    const auto path = kf::core::ensureFolder(kf::core::Folder::UserAppData) / ("LinkCache" + std::to_string(++serial) + ".KF4");
    ComPtr<IStorage> storage;
    EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.put()), S_OK);
    for (const auto& [name, bytes] : {std::pair{"ICONS", icons}, std::pair{"LINKS", links}}) {
        // An absent optional and an empty string are different inputs: without the stream read()
        // gives no contents, while a LINKS stream of zero bytes is a valid list of no links.
        if (!bytes) continue;
        ComPtr<IStream> stream;
        EXPECT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put()), S_OK);
        if (!bytes->empty()) {
            EXPECT_EQ(stream->Write(bytes->data(), static_cast<ULONG>(bytes->size()), nullptr), S_OK);
        }
    }
    EXPECT_EQ(storage->Commit(0), S_OK);
    return storage;
}

// The size differs from the 32 x 32 icons, so the reader has to bring the picture to the list's
// size before it can stand in for an icon.
ui::Image blankPicture()
{
    ui::Image blank(42, 36);
    blank.fill(ui::RGB(0, 0, 0xEE));
    return blank;
}

TEST(LinkCacheReader, PairsOneIconWithEveryWholeRecord)
{
    const std::vector<LinkCacheRecord> three{record("Folder", 0xF009), record("Mail", 0xF004), record("Printer", 0xF007)};
    const ui::COLORREF blue = ui::RGB(0, 0, 0xEE);
    struct Case {
        const char* why;
        std::optional<std::string> icons;
        std::optional<std::string> links;
        std::vector<std::string> names;
        std::vector<ui::COLORREF> iconColours;   // centre pixel of each icon
    };
    const Case cases[] = {
        {"empty LINKS", iconsOf(0), std::string(), {}, {}},
        {"three links", iconsOf(3), bytesOf(three), {"Folder", "Mail", "Printer"},
         {ui::RGB(0x10, 0, 0), ui::RGB(0x20, 0, 0), ui::RGB(0x30, 0, 0)}},
        {"100 bytes after three records are no link", iconsOf(3), bytesOf(three) + std::string(100, 'x'),
         {"Folder", "Mail", "Printer"}, {ui::RGB(0x10, 0, 0), ui::RGB(0x20, 0, 0), ui::RGB(0x30, 0, 0)}},
        {"unreadable ICONS: blank pictures, links kept", std::string("not an image list"), bytesOf(three),
         {"Folder", "Mail", "Printer"}, {blue, blue, blue}},
        {"fewer icons than links", iconsOf(1), bytesOf(three), {"Folder", "Mail", "Printer"}, {ui::RGB(0x10, 0, 0), blue, blue}},
        {"more icons than links", iconsOf(5), bytesOf({three[0]}), {"Folder"}, {ui::RGB(0x10, 0, 0)}},
    };
    const LinkCacheReader reader(blankPicture());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ComPtr<IStorage> cache = cacheWith(c.icons, c.links);
        const auto contents = reader.read(*cache);
        ASSERT_TRUE(contents.has_value());
        std::vector<std::string> names;
        for (const auto& r : contents->records) names.emplace_back(r.Name);
        EXPECT_EQ(names, c.names);
        // This has to be an ASSERT: the loop below indexes iconColours by the icon count, and each
        // row lists as many colours as names, so a surplus icon would read past the vector's end.
        // With five icons and one record the count must be 1.
        ASSERT_EQ(contents->icons.count(), static_cast<int>(c.names.size()));
        EXPECT_EQ(contents->icons.imageSize().cx, 32);
        for (int i = 0; i < contents->icons.count(); ++i) EXPECT_EQ(contents->icons.image(i).pixel(16, 16), c.iconColours[static_cast<std::size_t>(i)]) << i;
    }
}

// Both streams are required. An empty result differs from contents with no records, so a caller
// can tell a failed read from an empty cache and keep what it has.
TEST(LinkCacheReader, AMissingStreamLeavesTheListAsItWas)
{
    const LinkCacheReader reader(blankPicture());
    EXPECT_FALSE(reader.read(*cacheWith(std::nullopt, bytesOf({record("Folder", 0)}))).has_value());
    EXPECT_FALSE(reader.read(*cacheWith(iconsOf(1), std::nullopt)).has_value());
}

TEST(LinkCacheReader, TextFieldsEndInsideTheirFields)
{
    LinkCacheRecord full;
    std::memset(&full, 'A', sizeof full);   // no terminator in any field
    const auto records = LinkCacheReader::parseRecords(bytesOf({full}));
    ASSERT_EQ(records.size(), 1u);
    // The parser puts the terminator in the field's last byte, so an overfull field loses just
    // that one character and keeps the rest.
    EXPECT_EQ(std::strlen(records[0].Name), sizeof full.Name - 1);
    EXPECT_EQ(std::strlen(records[0].Exts), sizeof full.Exts - 1);
    EXPECT_EQ(std::strlen(records[0].LkID), sizeof full.LkID - 1);
}

} // namespace
