/*
 * Writes one good file per format, damages copies of them in known ways and expects each reader to
 * fail with a fixed error code and never return a picture. A damage is a function from the good
 * bytes to the bad ones, so a table row can pair a fixture with what is done to it and the code
 * expected. A second test feeds every reader an empty file and plain text. Only HResultError is
 * caught, so another exception also fails the test.
 */
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/image/Bmp.h"
#include "platform/image/Gif.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Jpeg.h"
#include "platform/image/Png.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/image/tests/ImageTest.h"

#include <functional>
#include <gtest/gtest.h>

using namespace kf::image;
using namespace std::string_literals;

namespace {

class CorruptInput : public ImageTest {};

constexpr HRESULT kInvalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
constexpr HRESULT kUnsupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

// A damaged copy of a good file.
using Damage = std::function<std::string(std::string)>;

// Keeps the leading share of the file, rounded down to whole bytes. Use it where the exact size
// depends on the encoder.
Damage cutTo(double share)
{
    return [share](std::string s) { return s.substr(0, static_cast<std::size_t>(s.size() * share)); };
}
// Keeps a fixed number of bytes, for cuts at a known boundary such as the end of a header.
Damage keep(std::size_t bytes)
{
    return [bytes](std::string s) { return s.substr(0, bytes); };
}
// Overwrites in place and leaves the length as it was, so the reader meets a wrong value and not a
// short file. The offset must lie inside the file.
Damage poke(std::size_t at, std::string bytes)
{
    return [at, bytes](std::string s) { return s.replace(at, bytes.size(), bytes); };
}
// Overwrites bytes right after the first occurrence of marker.
Damage pokeAfter(std::string marker, std::string bytes)
{
    // Serves formats in which the place to damage moves with the encoder's output. The marker has
    // to occur in the good file.
    return [marker, bytes](std::string s) { return s.replace(s.find(marker) + marker.size(), bytes.size(), bytes); };
}

struct Case {
    const char* why;
    const char* name;
    Damage damage;
    HRESULT expected;
};

} // namespace

TEST_F(CorruptInput, DamagedFilesGiveAClearErrorNeverAPicture)
{
    const Bitmap colour = kf::image::testing::makePage(240, 160, 200, true);
    const Bitmap bitonal = kf::image::testing::makeBitonalPage(240, 160, 200);
    writeImage(file("good.bmp"), colour);
    writeImage(file("good.jpg"), colour);
    writeImage(file("good.png"), colour);
    // Group 4 codes black and white only, so this fixture needs the bitonal page.
    writeImage(file("good.tif"), bitonal, {ImageFormat::Unknown, 75, {TiffCompression::Group4, 75}, {}});
    writeImage(file("lzw.tif"), colour);
    writeImage(file("good.gif"), bitonal);
    writeImage(file("good.jp2"), colour);
    // Proves the undamaged files readable first. Otherwise a broken writer would make every case
    // below pass for the wrong reason.
    for (const char* name : {"good.bmp", "good.jpg", "good.png", "good.tif", "lzw.tif", "good.gif", "good.jp2"})
        ASSERT_NO_THROW(readImage(file(name))) << "fixture " << name << " must be readable";

    // Four zero bytes, as wide as the BMP width field they replace. A plain literal would end at
    // its first zero.
    const std::string nothing(4, '\0');
    // Fixed offsets follow the formats' headers. In a BMP the pixel offset is at 10, the width at
    // 18, the depth at 28 and the compression at 30, and 54 bytes are both headers without a
    // pixel. In a PNG byte 16 is the first of the width, so changing it breaks the header's
    // checksum. In a TIFF the offset of the first directory is at 4. Damaged data is expected as
    // kInvalid, and a well-formed kind of BMP that is not read as kUnsupported.
    const Case kCases[] = {
        {"BMP cut in half", "good.bmp", cutTo(0.5), kInvalid},
        {"BMP headers only", "good.bmp", keep(54), kInvalid},
        {"BMP header cut short", "good.bmp", keep(30), kInvalid},
        {"BMP 7 bits per pixel", "good.bmp", poke(28, "\x07"), kInvalid},
        {"BMP pixel offset past the end", "good.bmp", poke(10, "\xFF\xFF\xFF\x00"s), kInvalid},
        {"BMP zero width", "good.bmp", poke(18, nothing), kInvalid},
        {"BMP run-length compressed", "good.bmp", poke(30, "\x01"), kUnsupported},
        {"BMP 16 bits per pixel", "good.bmp", poke(28, "\x10"), kUnsupported},
        {"JPEG cut in half", "good.jpg", cutTo(0.5), kInvalid},
        {"JPEG start marker only", "good.jpg", keep(2), kInvalid},
        {"JPEG zero height in the frame header", "good.jpg", pokeAfter("\xFF\xC0\x00\x11\x08", std::string(2, '\0')), kInvalid},
        {"JPEG Huffman table damaged", "good.jpg", pokeAfter("\xFF\xC4", "\x00\x1F\x00\xFF\xFF\xFF\xFF"s), kInvalid},
        {"PNG cut in half", "good.png", cutTo(0.5), kInvalid},
        {"PNG signature only", "good.png", keep(8), kInvalid},
        {"PNG header checksum wrong", "good.png", poke(16, "\x7F"), kInvalid},
        {"PNG pixel data changed", "good.png", pokeAfter("IDAT", "\x12\x34\x56\x78"), kInvalid},
        {"TIFF Group 4 cut in half", "good.tif", cutTo(0.5), kInvalid},
        {"TIFF LZW cut in half", "lzw.tif", cutTo(0.5), kInvalid},
        {"TIFF header only", "good.tif", keep(8), kInvalid},
        {"TIFF directory offset past the end", "good.tif", poke(4, "\xFF\xFF\xFF\x7F"), kInvalid},
        {"GIF cut in half", "good.gif", cutTo(0.5), kInvalid},
        {"GIF header only", "good.gif", keep(13), kInvalid},
        {"JPEG 2000 cut in half", "good.jp2", cutTo(0.5), kInvalid},
        {"JPEG 2000 boxes only", "good.jp2", keep(60), kInvalid},
        {"JPEG 2000 code stream cut at its end", "good.jp2", cutTo(0.98), kInvalid},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // Each case starts from the good file again, so damages do not add up.
        const std::string good = kf::core::readFile(file(c.name));
        // The copy keeps its extension, so name and content still agree on the format and the
        // damage is the only thing wrong.
        const std::filesystem::path damaged = file(std::string("damaged") + std::filesystem::path(c.name).extension().string());
        kf::testing::writeTestFile(damaged, c.damage(good));
        try {
            readImage(damaged);
            ADD_FAILURE() << "read without an error";
        } catch (const kf::core::HResultError& e) {
            EXPECT_EQ(e.hresult(), c.expected) << e.what();
            // The message must contain the path, so that a user with many files can tell which one
            // failed.
            EXPECT_NE(std::string(e.what()).find(damaged.string()), std::string::npos) << "names the file: " << e.what();
        }
    }
}

TEST_F(CorruptInput, EmptyAndForeignFilesGiveAClearError)
{
    kf::testing::writeTestFile(file("empty.bmp"), "");
    kf::testing::writeTestFile(file("text.jpg"), "This is a letter, not a picture.");
    using Reader = std::function<Bitmap(const std::filesystem::path&)>;
    // Some readers accept more than a path, as the page number of a TIFF. The lambdas leave those
    // arguments out and give all readers one signature.
    const std::pair<const char*, Reader> kReaders[] = {
        {"readBmp", [](const auto& f) { return readBmp(f); }},
        {"readJpeg", [](const auto& f) { return readJpeg(f); }},
        {"readPng", [](const auto& f) { return readPng(f); }},
        {"readTiff", [](const auto& f) { return readTiff(f); }},
        {"readGif", [](const auto& f) { return readGif(f); }},
        {"readJpeg2000", [](const auto& f) { return readJpeg2000(f); }},
        {"readImage", [](const auto& f) { return readImage(f); }},
    };
    // Seven readers and two inputs make 14 runs, and the trace names the pair that failed.
    for (const auto& [name, read] : kReaders)
        for (const char* input : {"empty.bmp", "text.jpg"}) {
            SCOPED_TRACE(std::string(name) + " of " + input);
            try {
                read(file(input));
                ADD_FAILURE() << "read without an error";
            } catch (const kf::core::HResultError& e) {
                // Content of no known format counts as invalid data here, also for readImage, and
                // not as an unsupported format.
                EXPECT_EQ(e.hresult(), kInvalid) << e.what();
            }
        }
    // A file that is not there must stay distinguishable from a damaged one, so it has a code of
    // its own.
    try {
        readImage(file("missing.png"));
        ADD_FAILURE() << "read a missing file";
    } catch (const kf::core::HResultError& e) {
        EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
}
