// The contract shared by the broker and the link components: signatures and the picture object.
#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkSignature.h"
#include "platform/com/PictureObject.h"
#include "platform/core/HResult.h"

#include <gtest/gtest.h>

namespace kf::link {
namespace {

// The same class id as a value and as the braced upper-case text that signatures are expected to
// carry.
constexpr CLSID kStorage = makeGuid("9EF5673A-1BA9-434D-9D2D-0245F979F705");
constexpr const char* kStorageText = "{9EF5673A-1BA9-434D-9D2D-0245F979F705}";

TEST(LinkSignature, FormsBothTextsOfALink)
{
    // The short form upper-cases the name and has no leading id, whereas the full form below puts
    // a fixed id in front and keeps the name's case.
    EXPECT_EQ(shortSignature(kStorage, "Transfer to Storage"),
              std::string(kStorageText) + "{TRANSFER TO STORAGE}");
    const std::string full = fullSignature(kStorage, "Transfer to Storage");
    EXPECT_EQ(full, "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}" + std::string(kStorageText) + "{Transfer to Storage}");
    // Two braced ids of 38 characters each and the 19 characters of the name in braces: 38 + 38 +
    // 21 = 97.
    EXPECT_EQ(full.size(), 97u);
}

// One text for the parser. The name is compared only in rows marked valid; in the others it is
// unused.
struct ParseCase {
    const char* why;
    std::string text;
    bool valid;
    std::string name;
};

TEST(LinkSignature, ReadsOnlyASignatureThatNamesALink)
{
    const std::string id = kStorageText;
    // A text needs a braced class id in front, in either case, and a name between the last opening
    // brace and a closing brace after it. So {a}{b} gives b, and a bare id fails because its only
    // braces are its own. Names of 259 bytes pass and of 300 fail. In the UTF-8 rows C3 BC is a
    // complete character, while in C3 28 the second byte is no continuation byte.
    const ParseCase cases[] = {
        {"plain short signature", id + "{Transfer to Storage}", true, "Transfer to Storage"},
        {"lower-case class id", "{9ef5673a-1ba9-434d-9d2d-0245f979f705}{x}", true, "x"},
        {"name from the last brace pair", id + "{a}{b}", true, "b"},
        {"text after the last closing brace is ignored", id + "{name}tail", true, "name"},
        {"empty name", id + "{}", true, ""},
        {"UTF-8 name", id + "{Ablage \xC3\xBC}", true, "Ablage \xC3\xBC"},
        {"name of 259 bytes still fits", id + "{" + std::string(259, 'n') + "}", true, std::string(259, 'n')},
        {"bare class id", id, false, ""},
        {"bare class id without braces", "9EF5673A-1BA9-434D-9D2D-0245F979F705", false, ""},
        {"no braces at all", "Transfer to Storage", false, ""},
        {"no name after the class id", id + "name", false, ""},
        {"non-hex class id", "{9EF5673A-1BA9-434D-9D2D-0245F979F7ZZ}{x}", false, ""},
        {"no closing brace after the last opening one", id + "{Transfer", false, ""},
        {"closing brace only before the last opening one", id + "{a}{b", false, ""},
        {"300-byte name", id + "{" + std::string(300, 'n') + "}", false, ""},
        {"invalid UTF-8", id + "{\xC3\x28}", false, ""},
        {"empty text", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The name is filled in beforehand so that a refused text can be seen to leave the result
        // alone.
        ParsedSignature parsed{kStorage, "untouched"};
        std::string why;
        const HRESULT hr = parseShortSignature(c.text, &parsed, &why);
        if (c.valid) {
            ASSERT_EQ(hr, S_OK) << why;
            EXPECT_EQ(parsed.component, kStorage);
            EXPECT_EQ(parsed.name, c.name);
        } else {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(parsed.name, "untouched") << "a refused text leaves the result as it was";
        }
    }
}

TEST(LinkSignature, SplitsJoinedSignaturesWithoutATrailingEmptyPiece)
{
    // Byte 3 separates the pieces. In the rows below the literals are broken after the escape
    // because a hex escape takes in every hex digit that follows: written in one piece, the b
    // would become part of the character's number. A separator at the end closes the last piece
    // and starts no new one, but two in a row enclose an empty piece.
    const struct {
        const char* why;
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"one piece", "a", {"a"}},
        {"two pieces and a trailing separator", "a\x03" "b\x03", {"a", "b"}},
        {"empty text", "", {}},
        {"an empty piece in the middle stays", "a\x03\x03" "b", {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(splitSignatures(c.text), c.pieces);
    }
}

TEST(PictureObject, HandsOutItsBitsAndSize)
{
    // Width 2 and height 3 need exactly six pixels, the number given here.
    PictureBits bits{2, 3, {1, 2, 3, 4, 5, 0xFF00FF00}};
    const ComPtr<IPicture> picture = kf::com::createPicture(bits);
    std::int16_t type = 0;
    LONG width = 0, height = 0;
    ASSERT_EQ(picture->get_Type(&type), S_OK);
    ASSERT_EQ(picture->get_Width(&width), S_OK);
    ASSERT_EQ(picture->get_Height(&height), S_OK);
    EXPECT_EQ(type, PICTYPE_ICON);
    // An inch has 2540 hundredths of a millimetre: 2 * 2540 / 96 is 52.9, cut to 52, and for the
    // height 3 * 2540 / 96 is 79.4, cut to 79. Fractions are dropped, not rounded.
    EXPECT_EQ(width, 52) << "2 pixels at 96 dpi in hundredths of a millimetre";
    EXPECT_EQ(height, 79);
    PictureBits copy;
    ASSERT_EQ(picture->GetBits(&copy), S_OK);
    EXPECT_EQ(copy.pixels, bits.pixels);
    EXPECT_EQ(picture->GetBits(nullptr), E_POINTER);
}

TEST(PictureObject, RefusesBitsThatDoNotMatchTheirSize)
{
    // Two by two needs four pixels and three are given. The next line has matching bits and is
    // refused for its picture type alone.
    EXPECT_THROW(kf::com::createPicture(PictureBits{2, 2, {1, 2, 3}}), kf::core::HResultError);
    EXPECT_THROW(kf::com::createPicture(PictureBits{1, 1, {1}}, PICTYPE_NONE), kf::core::HResultError);
    // Zero by zero with no pixels satisfies the size check, so whoever uses a picture must be
    // ready for an empty one.
    EXPECT_NO_THROW(kf::com::createPicture(PictureBits{0, 0, {}})) << "an empty picture is a picture; its users decide";
}

} // namespace
} // namespace kf::link
