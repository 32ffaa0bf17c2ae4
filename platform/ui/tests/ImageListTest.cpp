// Image lists: strips with a mask colour, overlays, the 50 % blend, and their byte form.
#include "platform/ui/ImageList.h"
#include "platform/ui/Painter.h"
#include "platform/ui/detail/ImageImpl.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace kf::ui;

namespace {

// A strip of three 4x4 images: red, green, blue, each with a magenta (mask colour) top-left pixel.
Image strip()
{
    // Three images of 4 pixels side by side make the width of 12.
    Image s(12, 4);
    const COLORREF colours[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
    // Image i starts at column i * 4: for i = 1 and x = 2 the pixel lies in column 6, inside the
    // green image. Only x = 0, y = 0 of each image gets the mask colour.
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) s.setPixel(i * 4 + x, y, x == 0 && y == 0 ? RGB(255, 0, 255) : colours[i]);
    return s;
}

TEST(ImageList, SplitsStripsAndMakesTheMaskColourTransparent)
{
    ImageList list(4, 4);
    const Image s = strip();
    ASSERT_EQ(s.pixel(0, 0), RGB(255, 0, 255)) << "fixture: the mask pixel";
    // Adding a strip returns the index of its first image: 0 for this one, 3 for the next, six
    // images in all.
    EXPECT_EQ(list.addMasked(s, RGB(255, 0, 255)), 0);
    EXPECT_EQ(list.add(s), 3);
    ASSERT_EQ(list.count(), 6);
    EXPECT_EQ(list.image(1).pixel(2, 2), RGB(0, 255, 0));
    EXPECT_EQ(list.image(1).pixel(0, 0), CLR_NONE) << "masked";
    // Image 4 is the green one of the second, unmasked strip, the counterpart of image 1.
    EXPECT_EQ(list.image(4).pixel(0, 0), RGB(255, 0, 255)) << "add without a mask keeps the pixel";
    // Removing an image moves the later ones down by one, so the green image answers to index 0
    // afterwards.
    EXPECT_TRUE(list.remove(0));
    EXPECT_EQ(list.image(0).pixel(2, 2), RGB(0, 255, 0));
    EXPECT_EQ(list.add(Image(3, 4)), -1) << "a strip narrower than one image";
    // An index past the end gives a null image instead of failing.
    EXPECT_TRUE(list.image(17).isNull());
}

TEST(ImageList, DrawsOverlaysAndBlendsHalf)
{
    ImageList list(4, 4);
    list.addMasked(strip(), RGB(255, 0, 255));
    // Only one pixel is set. The others stay transparent, which is why the red at (2, 2) shows
    // through the overlay further down.
    Image dot(4, 4);
    dot.setPixel(3, 3, RGB(255, 255, 255));
    const int dotIndex = list.addIcon(dot);
    // Two different numbers: dotIndex is the image's place in the list, 2 the overlay slot that
    // the draw flags refer to.
    ASSERT_TRUE(list.setOverlayImage(dotIndex, 2));
    EXPECT_FALSE(list.setOverlayImage(dotIndex, 16)) << "overlays are numbered 1 to 15";

    const Image plain = list.composed(0, ILD_TRANSPARENT);
    EXPECT_EQ(plain.pixel(3, 3), RGB(255, 0, 0));
    // The slot number travels inside the draw flags; it is the slot 2 set above, not the image
    // index.
    const Image marked = list.composed(0, ILD_TRANSPARENT | INDEXTOOVERLAYMASK(2));
    EXPECT_EQ(marked.pixel(3, 3), RGB(255, 255, 255));
    EXPECT_EQ(marked.pixel(2, 2), RGB(255, 0, 0));
    // Half of the image over a transparent background: alpha 128 of 255, the colour itself kept (within
    // the rounding of 8-bit premultiplied pixels).
    const Image blended = list.composed(0, ILD_BLEND50);
    EXPECT_NEAR(blended.alpha(2, 2), 128, 1);
    // A premultiplied red of 128 at alpha 128 reads back as 128 * 255 / 128 = 255. The bound of
    // 253 leaves room for a stored value one step off.
    EXPECT_GE(GetRValue(blended.pixel(2, 2)), 253u);
    // Composing with the blend must leave the stored image opaque.
    EXPECT_EQ(list.composed(0, ILD_TRANSPARENT).alpha(2, 2), 255);
}

TEST(ImageList, WritesAndReadsItselfAndRefusesDamagedBytes)
{
    ImageList list(4, 4);
    list.addMasked(strip(), RGB(255, 0, 255));
    // Image 2 goes into slot 1, two distinct numbers, so a mix-up of index and slot in the byte
    // form would show.
    list.setOverlayImage(2, 1);
    const std::string bytes = list.write();
    const auto back = ImageList::read(bytes);
    // Has to stop the test here, since the lines below dereference the optional.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->count(), 3);
    EXPECT_EQ(back->imageSize(), (Size{4, 4}));
    EXPECT_EQ(back->overlayImage(1), 2);
    EXPECT_EQ(back->image(2).pixel(1, 1), RGB(0, 0, 255));
    // The mask colour itself is not needed again: the pixel comes back as transparent.
    EXPECT_EQ(back->image(2).pixel(0, 0), CLR_NONE);

    EXPECT_FALSE(ImageList::read(""));
    EXPECT_FALSE(ImageList::read("not an image list"));
    EXPECT_FALSE(ImageList::read(bytes.substr(0, bytes.size() - 10))) << "cut short";
    // A copy with just two bytes changed; its length and everything else remain those of a list
    // that reads well.
    std::string huge = bytes;
    huge[8] = '\xFF';
    huge[9] = '\xFF';
    EXPECT_FALSE(ImageList::read(huge)) << "an absurd image width";
    // A list without images is valid, and must not be taken for damaged bytes.
    EXPECT_TRUE(ImageList::read(ImageList(32, 32).write()).has_value()) << "an empty list";
}

} // namespace

TEST(ImageList, TakesAPicturesPixelsWithTheirAlphaAndRefusesEmptyOnes)
{
    // 2 x 1: opaque red, then a fully transparent pixel (an icon's mask).
    const Image image = Image::fromPictureBits(PictureBits{2, 1, {0xFFFF0000u, 0x00000000u}});
    // Each value is alpha, red, green, blue from the top byte down, so 0xFFFF0000 is opaque red.
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(image.alpha(0, 0), 255);
    EXPECT_EQ(image.alpha(1, 0), 0);
    EXPECT_TRUE(Image::fromPictureBits(PictureBits{0, 0, {}}).isNull()) << "no pixels";
    // A size of 2 x 2 needs four values, and one is given.
    EXPECT_TRUE(Image::fromPictureBits(PictureBits{2, 2, {1}}).isNull()) << "fewer pixels than the size says";
    // And back: a transparent pixel's colour is dropped, as an icon's mask has none.
    const PictureBits back = Image::fromPictureBits(PictureBits{2, 1, {0xFF102030u, 0x00FFFFFFu}}).toPictureBits();
    EXPECT_EQ(back.width, 2);
    EXPECT_EQ(back.height, 1);
    // The white of 0x00FFFFFF is lost because premultiplying by alpha 0 gives 0 in every channel;
    // the opaque pixel passes through unchanged.
    EXPECT_EQ(back.pixels, (std::vector<std::uint32_t>{0xFF102030u, 0x00000000u}));
    EXPECT_TRUE(Image().toPictureBits().pixels.empty());
}

TEST(Image, HoldsPartlyTransparentPictureBitsAsQtPremultipliesThem)
{
    // Every alpha over colours whose premultiplied rounding differs: the kit's own premultiplying pass must
    // store what Qt's conversion stores, or a picture changes colour on its way in.
    PictureBits bits{256, 3, {}};
    // Each colour fills one row of 256 pixels and the column is the alpha, so the value for (x, y)
    // sits at y * 256 + x. For 0xFF8040 at alpha 128, red becomes 128 and green 128 * 128 / 255,
    // about 64.
    for (const std::uint32_t colour : {0x00FF8040u, 0x00102030u, 0x00FFFFFFu})
        for (std::uint32_t alpha = 0; alpha < 256; ++alpha) bits.pixels.push_back(alpha << 24 | colour);
    QImage straight(256, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 256; ++x) straight.setPixel(x, y, bits.pixels[static_cast<std::size_t>(y * 256 + x)]);
    // Qt's conversion is the reference that the kit's result must equal exactly, with no
    // tolerance.
    const QImage want = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const Image image = Image::fromPictureBits(bits);
    const QImage& got = detail::qimageOf(image);
    // The comparison below reads raw 32-bit pixels, which only makes sense when both images have
    // this format.
    ASSERT_EQ(got.format(), QImage::Format_ARGB32_Premultiplied);
    // Scan lines are read directly because QImage::pixel() converts premultiplied values back to
    // straight ones, which could hide a difference in rounding.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(reinterpret_cast<const QRgb*>(got.constScanLine(y))[x], reinterpret_cast<const QRgb*>(want.constScanLine(y))[x])
                << "alpha " << x << " row " << y;
}

TEST(Image, MadeFromIndexedColoursHoldsWhatItsPictureBitsWouldHold)
{
    // Opaque, half-transparent and fully transparent colours, used out of order and more than once.
    const std::vector<std::uint32_t> colours{0xFF102030u, 0x80FF8040u, 0x00FFFFFFu};
    // Row by row for 3 x 2: the first row is half-transparent, opaque, transparent.
    const std::vector<std::uint32_t> indices{1, 0, 2, 0, 1, 1};
    PictureBits expanded{3, 2, {}};
    // Looks every index up by hand, giving the direct-colour picture that the indexed one must
    // match.
    for (const std::uint32_t i : indices) expanded.pixels.push_back(colours[i]);
    const Image indexed = Image::fromIndexedColours(3, 2, colours, indices);
    ASSERT_FALSE(indexed.isNull());
    // Both sides make the same trip through premultiplied storage, so its rounding cancels out.
    EXPECT_EQ(indexed.toPictureBits().pixels, Image::fromPictureBits(expanded).toPictureBits().pixels);
    EXPECT_EQ(indexed.alpha(0, 0), 0x80);
    EXPECT_EQ(indexed.pixel(1, 0), RGB(0x10, 0x20, 0x30));
    EXPECT_TRUE(Image::fromIndexedColours(3, 2, colours, {0, 1, 2}).isNull()) << "fewer indices than the size says";
    // Three colours allow the indices 0 to 2; the count of six is right here, so it is the 3 that
    // is refused.
    EXPECT_TRUE(Image::fromIndexedColours(3, 2, colours, {0, 1, 2, 3, 0, 0}).isNull()) << "an index past the colours";
    EXPECT_TRUE(Image::fromIndexedColours(0, 0, colours, {}).isNull()) << "no pixels";
}

TEST(Image, PaintsIntoItsOwnPixelsWithoutTouchingCopies)
{
    Image image(10, 6);
    image.fill(RGB(255, 255, 255));
    // The copy is taken before painting, so pixels shared between the two must be separated by the
    // time paintInto draws.
    const Image before = image;
    // The rectangle is left, top, right, bottom: columns 2 to 4 and rows 1 to 3.
    paintInto(image, [](Painter& painter) { painter.fillRect(Rect{2, 1, 5, 4}, RGB(0, 0x80, 0)); });
    EXPECT_EQ(image.pixel(2, 1), RGB(0, 0x80, 0)) << "inside the filled rectangle";
    EXPECT_EQ(image.pixel(4, 3), RGB(0, 0x80, 0));
    EXPECT_EQ(image.pixel(5, 1), RGB(255, 255, 255)) << "right and bottom edges are outside";
    EXPECT_EQ(image.pixel(2, 4), RGB(255, 255, 255));
    EXPECT_EQ(before.pixel(2, 1), RGB(255, 255, 255)) << "a copy taken before keeps its pixels";
    // For a null image the callback is not called at all, so painting code can count on having
    // pixels.
    Image none;
    bool drawn = false;
    paintInto(none, [&](Painter&) { drawn = true; });
    EXPECT_FALSE(drawn) << "nothing to paint into";
}

TEST(Image, MadeForADenserScreenIsPaintedInWindowPixelsAndDrawnBackAtItsWindowSize)
{
    // The size is given in window pixels and multiplied by the ratio, while width(), height() and
    // pixel() count device pixels.
    Image dense(10, 6, 2.0);
    EXPECT_EQ(dense.pixelRatio(), 2.0);
    ASSERT_EQ(dense.width(), 20) << "two device pixels to a window pixel";
    ASSERT_EQ(dense.height(), 12);
    dense.fill(RGB(255, 255, 255));
    // Window columns 2 to 4 become device columns 4 to 9, and window rows 1 to 3 device rows 2 to
    // 7. The painter does the scaling; the callback uses window pixels throughout.
    paintInto(dense, [](Painter& painter) { painter.fillRect(Rect{2, 1, 5, 4}, RGB(0, 0x80, 0)); });
    EXPECT_EQ(dense.pixel(4, 2), RGB(0, 0x80, 0)) << "window pixel (2, 1) starts at device pixel (4, 2)";
    EXPECT_EQ(dense.pixel(9, 7), RGB(0, 0x80, 0));
    EXPECT_EQ(dense.pixel(3, 2), RGB(255, 255, 255)) << "left of the rectangle";
    EXPECT_EQ(dense.pixel(10, 7), RGB(255, 255, 255)) << "its right edge is outside";
    EXPECT_EQ(Image(dense).pixelRatio(), 2.0) << "a copy keeps its density";

    // An ordinary target of ratio 1, as large as the dense image's device pixels; drawn without
    // regard to density, the image would fill it completely.
    Image target(20, 12);
    target.fill(RGB(255, 255, 255));
    dense.fill(RGB(255, 0, 0));
    paintInto(target, [&](Painter& painter) { painter.drawImage(dense, Point{0, 0}); });
    // The last pixel covered; the next column and the next row below must still be white.
    EXPECT_EQ(target.pixel(9, 5), RGB(255, 0, 0)) << "drawn at 10 x 6 window pixels";
    EXPECT_EQ(target.pixel(10, 5), RGB(255, 255, 255));
    EXPECT_EQ(target.pixel(9, 6), RGB(255, 255, 255));

    // Taken as it stands, 0.5 would give a width of 5.
    EXPECT_EQ(Image(10, 6, 0.5).width(), 10) << "a ratio below 1 counts as 1";
    EXPECT_EQ(Image(10, 6).pixelRatio(), 1.0);
}

TEST(Image, ComesFromGreyAndColourRowsWithTheirStrideAndRefusesShortOnes)
{
    // Two rows of two pixels, each row padded to 8 bytes; the padding must never show.
    const std::uint8_t bgr[16] = {0, 0, 255, 0, 255, 0, 0xEE, 0xEE, 255, 0, 0, 10, 20, 30, 0xEE, 0xEE};
    // Width, height, stride in bytes, bytes per pixel. Colour bytes come in the order blue, green,
    // red, so 0, 0, 255 reads as red.
    const Image colour = Image::fromRows(bgr, 2, 2, 8, 3);
    ASSERT_FALSE(colour.isNull());
    EXPECT_EQ(colour.pixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(colour.pixel(1, 0), RGB(0, 255, 0));
    EXPECT_EQ(colour.pixel(0, 1), RGB(0, 0, 255));
    // The second row starts at byte 8 and this pixel at byte 11: 10, 20, 30 in blue, green, red
    // order.
    EXPECT_EQ(colour.pixel(1, 1), RGB(30, 20, 10));
    EXPECT_EQ(colour.alpha(1, 1), 255);
    // With a stride of 4 the second row starts at 77; a reader that ignored the stride would take
    // 0xEE for it.
    const std::uint8_t grey[8] = {0, 200, 0xEE, 0xEE, 77, 255, 0xEE, 0xEE};
    const Image g = Image::fromRows(grey, 2, 2, 4, 1);
    EXPECT_EQ(g.pixel(1, 0), RGB(200, 200, 200));
    EXPECT_EQ(g.pixel(0, 1), RGB(77, 77, 77));
    EXPECT_TRUE(Image::fromRows(bgr, 3, 2, 8, 3).isNull()) << "three colour pixels need 9 bytes a row";
    // Two pixels of 4 bytes would fit the stride of 8, so it is the pixel size that is refused,
    // not the length.
    EXPECT_TRUE(Image::fromRows(bgr, 2, 2, 8, 4).isNull()) << "only grey and colour rows";
    EXPECT_TRUE(Image::fromRows(bgr, 0, 2, 8, 3).isNull());
}

TEST(Image, FileIconOfADesktopEntryIsItsIconAndAFolderHasNone)
{
    const auto folder = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "applications";
    std::filesystem::create_directories(folder);
    // Larger than the 32 pixels expected of the icon, so the test also covers scaling down.
    Image red(48, 48);
    red.fill(RGB(200, 0, 0));
    ASSERT_TRUE(red.savePng(folder / "red.png"));
    // The icon is named by its full path, which needs no icon theme to resolve.
    kf::core::writeFileAtomically(folder / "viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\nIcon=" +
                                                                   (folder / "red.png").string() + "\nExec=viewer %f\n");
    // Points at the same readable picture, so only the group name can be the reason for finding no
    // icon.
    kf::core::writeFileAtomically(folder / "other.desktop", "[Other Group]\nIcon=" + (folder / "red.png").string() + "\n");

    const Image icon = Image::fileIcon(folder / "viewer.desktop");
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.width(), 32);
    EXPECT_EQ(icon.pixel(16, 16), RGB(200, 0, 0));
    EXPECT_TRUE(Image::fileIcon(folder / "other.desktop").isNull()) << "an Icon key outside [Desktop Entry]";
    EXPECT_TRUE(Image::fileIcon(folder).isNull()) << "a folder";
    EXPECT_TRUE(Image::fileIcon(folder / "missing.desktop").isNull()) << "no such file";
}

TEST(Image, FileIconOfAProgramIsThatOfTheEntryStartingIt)
{
    const auto data = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "program icons";
    std::filesystem::create_directories(data / "bin");
    std::filesystem::create_directories(data / "applications");
    // Makes this folder the user's data folder, whose applications subfolder holds the entry
    // written below.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    Image blue(32, 32);
    blue.fill(RGB(0, 0, 200));
    ASSERT_TRUE(blue.savePng(data / "blue.png"));
    // The space in the name forces the quotes in the Exec line, so the match has to unquote the
    // command before comparing.
    const auto program = data / "bin/my viewer";
    kf::core::writeFileAtomically(program, "#!/bin/sh\n");
    // Gives the script its execute bit, making it a program and not just a text file.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The entry's file name and its Name differ from the program's name, which leaves Exec as the
    // link between them.
    kf::core::writeFileAtomically(data / "applications/my-viewer.desktop", "[Desktop Entry]\nType=Application\nName=Mine\nIcon=" +
                                                                                  (data / "blue.png").string() + "\nExec=\"" + program.string() + "\" %F\n");
    const Image icon = Image::fileIcon(program);
    // Done before the ASSERT, which would return on failure and leave the variable set for later
    // tests.
    unsetenv("XDG_DATA_HOME");
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixel(16, 16), RGB(0, 0, 200));
}
