// checkJpeg proves a JPEG whole without making its pixels: it must refuse what a decode refuses, with the
// same error, and pass what a decode passes.
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/image/Jpeg.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/image/tests/ImageTest.h"

#include <functional>
#include <gtest/gtest.h>

using namespace kf::image;
using namespace std::string_literals;

namespace {

// Gives the same JPEG bytes, whole or damaged, to decodeJpeg and checkJpeg and holds both to one
// expected HRESULT. outcome turns a throw into a value that can be compared, and scanData finds
// the coded data so that damage can be aimed past the headers. A second test compares the
// ImageInfo that checkJpeg returns with the decoded picture.
class JpegCheck : public ImageTest {};

constexpr HRESULT kInvalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

using Damage = std::function<std::string(std::string)>;

// The span only points into s, so the string must outlive every use of it.
std::span<const std::uint8_t> bytesOf(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The HRESULT that work throws, S_OK when it throws nothing.
HRESULT outcome(const std::function<void()>& work)
{
    // Only HResultError becomes a value; an exception of another type passes through and fails the
    // test.
    try {
        work();
        return S_OK;
    } catch (const kf::core::HResultError& e) {
        return e.hresult();
    }
}

// Where the entropy-coded data of the (only or last) scan starts: after the start-of-scan segment.
std::size_t scanData(const std::string& s)
{
    // Inside coded data an FF byte is followed by 00 or a restart marker, so this pair cannot
    // match there.
    const std::size_t sos = s.rfind("\xFF\xDA");
    // The two length bytes are big-endian and count themselves but not the marker. A colour scan
    // header of length 12 thus puts the data at sos + 14.
    return sos + 2 + (static_cast<unsigned char>(s[sos + 2]) << 8 | static_cast<unsigned char>(s[sos + 3]));
}

} // namespace

TEST_F(JpegCheck, RefusesWhatADecodeRefusesAndPassesTheRest)
{
    const std::string colour = [&] {
        writeImage(file("colour.jpg"), kf::image::testing::makePage(320, 240, 200, true));
        return kf::core::readFile(file("colour.jpg"));
    }();
    const auto greyBytes = encodeJpeg(kf::image::testing::makePage(320, 240, 150, false), 80);
    const std::string grey(greyBytes.begin(), greyBytes.end());
    // jpegtran rearranges the coefficients into several scans without decoding to pixels, which
    // gives the progressive cases their input.
    ASSERT_EQ(kf::image::testing::runTool({"jpegtran", "-progressive", "-outfile", file("progressive.jpg").string(),
                                           file("colour.jpg").string()}).exitCode, 0);
    const std::string progressive = kf::core::readFile(file("progressive.jpg"));

    const auto middleOfScan = [](std::string bytes) {
        const std::size_t start = scanData(bytes);
        return start + (bytes.size() - start) / 2;
    };
    struct Case {
        const char* why;
        // A reference, so the three source strings must live as long as the table.
        const std::string& good;
        Damage damage;
        HRESULT expected;
    };
    // Each damage takes its string by value, so the good picture stays whole for later cases. The
    // Huffman replacement starts with a zero byte and needs the s suffix; as a plain literal it
    // would end right there.
    const Case kCases[] = {
        {"a whole colour picture", colour, [](std::string s) { return s; }, S_OK},
        {"a whole grey picture", grey, [](std::string s) { return s; }, S_OK},
        {"a whole progressive picture", progressive, [](std::string s) { return s; }, S_OK},
        {"bytes after the end marker", colour, [](std::string s) { return s + "trailing words"; }, S_OK},
        {"cut in half", colour, [](std::string s) { return s.substr(0, s.size() / 2); }, kInvalid},
        {"cut just before its end", colour, [](std::string s) { return s.substr(0, s.size() - 40); }, kInvalid},
        {"start marker only", colour, [](std::string s) { return s.substr(0, 2); }, kInvalid},
        {"Huffman table damaged", colour,
         [](std::string s) { return s.replace(s.find("\xFF\xC4") + 2, 7, "\x00\x1F\x00\xFF\xFF\xFF\xFF"s); }, kInvalid},
        {"a restart marker in the middle of the coded data", colour,
         [&](std::string s) { return s.replace(middleOfScan(s), 2, "\xFF\xD3"); }, kInvalid},
        {"coded data cut out of the middle", colour,
         [&](std::string s) { return s.erase(middleOfScan(s), s.size() / 4); }, kInvalid},
        {"a progressive picture cut in its last scan", progressive,
         [](std::string s) { return s.substr(0, s.size() - 200); }, kInvalid},
        {"a progressive picture cut in its first scan", progressive,
         [](std::string s) { return s.substr(0, s.find("\xFF\xDA") + 300); }, kInvalid},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const std::string input = c.damage(c.good);
        // If this fails as well, the expectation in the table is off and not just checkJpeg.
        EXPECT_EQ(outcome([&] { decodeJpeg(bytesOf(input), "damaged.jpg"); }), c.expected) << "the decode is the reference";
        EXPECT_EQ(outcome([&] { checkJpeg(bytesOf(input), "damaged.jpg"); }), c.expected);
        if (c.expected != S_OK) {
            try {
                // outcome keeps only the code, so the check runs again for its message. If nothing
                // were thrown here, the comparison above would already have failed.
                checkJpeg(bytesOf(input), "damaged.jpg");
            } catch (const kf::core::HResultError& e) {
                EXPECT_NE(std::string(e.what()).find("damaged.jpg"), std::string::npos) << "names the source: " << e.what();
            }
        }
    }
}

TEST_F(JpegCheck, AnswersWhatTheHeadersSay)
{
    // Neither side is a multiple of 8, so a size rounded up to whole blocks, 336 x 216, would be
    // noticed.
    const auto bytes = encodeJpeg(kf::image::testing::makePage(333, 211, 240, true), 75);
    const ImageInfo info = checkJpeg(bytes);
    const Bitmap decoded = decodeJpeg(bytes);
    EXPECT_EQ(info.format, ImageFormat::Jpeg);
    EXPECT_EQ(info.width, decoded.width());
    EXPECT_EQ(info.height, decoded.height());
    EXPECT_EQ(info.dpiX, decoded.dpiX());
    EXPECT_EQ(info.dpiY, 240);
    EXPECT_EQ(info.colour, ColourModel::Rgb);
}
