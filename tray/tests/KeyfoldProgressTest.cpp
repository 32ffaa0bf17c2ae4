// The progress dialog: its layout from a scan's record as a table (with the records it refuses), the line
// reducer against the image layer's area average, and the dialog offscreen fed with blocks by a producer
// thread: pages, sequences, tails, the blank page, bottom-up drawing and the buttons.
#include "platform/image/Resample.h"
#include "platform/msg/Message.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldProgress.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

using namespace kf::tray;
using kf::ui::Rect;
using Side = CKeyfoldProgress::Side;

namespace {

const Rect kArea{0, 0, 1920, 1080};

_KFSCANINFO record(LONG width, LONG height, LONG type, LONG dpi, bool duplex = false)
{
    _KFSCANINFO info{};
    info.WidthPixels = width;
    info.WidthBytes = LineBytes(width, type);
    info.DataType = type;
    info.Xresolution = dpi;
    info.Window = {0, 0, width, height};
    info.Duplex = duplex ? 1 : 0;
    return info;
}

TEST(ProgressLayoutTest, LayoutsAndRefusals)
{
    std::string why;
    const auto portrait = LayoutPreview(record(2550, 3300, KFSCANMODE_COLOR, 300), kArea, &why);
    ASSERT_TRUE(portrait) << why;
    EXPECT_NEAR(portrait->paneLines, 0.36 * 1080, 0.36 * 1080 * 0.1) << "about 0.36 of the work area's height";
    EXPECT_EQ(portrait->factor, 2550 / portrait->paneWidth) << "the factor divides the width down to the pane";
    EXPECT_EQ(portrait->dialog, (kf::ui::Size{portrait->paneWidth + 11, portrait->paneLines + 56}));
    EXPECT_EQ(portrait->position, (kf::ui::Point{960 - portrait->dialog.cx / 2, 540 - portrait->dialog.cy / 2}));

    const auto duplex = LayoutPreview(record(2550, 2550, KFSCANMODE_GREY, 300, true), kArea, &why);
    ASSERT_TRUE(duplex) << why;
    EXPECT_TRUE(duplex->duplex);
    EXPECT_EQ(duplex->dialog.cx, 2 * duplex->paneWidth + 16);

    _KFSCANINFO odd = record(851, 1100, KFSCANMODE_GREY, 100);
    EXPECT_TRUE(LayoutPreview(odd, kArea, &why)) << "an odd width loses a pixel and is drawn";

    const struct {
        const char* why;
        _KFSCANINFO info;
        std::optional<Rect> area;
    } refused[] = {
        {"an empty window", [] { auto i = record(850, 1100, KFSCANMODE_GREY, 100); i.Window.yExtent = 0; return i; }(), kArea},
        {"a one-pixel window is empty once made even", record(1, 1100, KFSCANMODE_GREY, 100), kArea},
        {"no width in pixels", record(0, 1100, KFSCANMODE_GREY, 100), kArea},
        {"no resolution", record(850, 1100, KFSCANMODE_GREY, 0), kArea},
        {"no line length", [] { auto i = record(850, 1100, KFSCANMODE_GREY, 100); i.WidthBytes = 0; return i; }(), kArea},
        {"a data type that is not drawn", [] { auto i = record(850, 1100, KFSCANMODE_GREY, 100); i.DataType = 3; return i; }(), kArea},
        {"lines shorter than their pixels", [] { auto i = record(850, 1100, KFSCANMODE_COLOR, 100); i.WidthBytes = 850; return i; }(), kArea},
        {"no work area", record(850, 1100, KFSCANMODE_GREY, 100), std::nullopt},
        {"a work area too small for a pane", record(850, 1100, KFSCANMODE_GREY, 100), Rect{0, 0, 1, 1}},
    };
    for (const auto& row : refused) {
        why.clear();
        EXPECT_FALSE(LayoutPreview(row.info, row.area, &why)) << row.why;
        EXPECT_FALSE(why.empty()) << row.why;
    }
}

// A random top-down page of the type, with its line length.
kf::image::Bitmap page(int width, int height, int bits, unsigned seed)
{
    kf::image::Bitmap bitmap(width, height, bits);
    std::mt19937 random(seed);
    for (auto& byte : bitmap.bytes()) byte = static_cast<std::uint8_t>(random());
    return bitmap;
}

// The page's rows as the scanner sends them: red, green, blue for colour (the bitmap keeps blue first).
std::vector<std::uint8_t> scanBytes(const kf::image::Bitmap& bitmap, LONG widthBytes)
{
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* row = bitmap.row(y);
        for (LONG i = 0; i < widthBytes; ++i) {
            std::uint8_t b = row[i];
            if (bitmap.bitsPerPixel() == 24) b = row[i - i % 3 + (2 - i % 3)];
            bytes.push_back(b);
        }
    }
    return bytes;
}

kf::ui::COLORREF expectedPixel(const kf::image::Bitmap& reduced, int x, int y)
{
    const std::uint8_t* row = reduced.row(y);
    if (reduced.bitsPerPixel() == 8) return kf::ui::RGB(row[x], row[x], row[x]);
    return kf::ui::RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
}

bool within(kf::ui::COLORREF a, kf::ui::COLORREF b, int levels)
{
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > levels) return false;
    return true;
}

TEST(ProgressReducerTest, EqualsTheAreaAverageWhereSizesDivide)
{
    for (const auto& [type, bits] : {std::pair{KFSCANMODE_COLOR, 24}, std::pair{KFSCANMODE_GREY, 8}, std::pair{KFSCANMODE_BITONAL, 1}}) {
        SCOPED_TRACE(type);
        const int factor = 4;
        const kf::image::Bitmap source = page(64, 8, bits, 7);
        const LONG widthBytes = LineBytes(64, type);
        const std::vector<std::uint8_t> bytes = scanBytes(source, widthBytes);
        const kf::image::Bitmap reduced = kf::image::resample(source, 64 / factor, 8 / factor);
        const PreviewFormat format{64, widthBytes, type, factor, 64 / factor};
        for (int line = 0; line < 8 / factor; ++line) {
            std::vector<std::uint32_t> out(16);
            ReducePaneLine(bytes.data() + static_cast<std::size_t>(line * factor * widthBytes), factor, format, out.data());
            for (int x = 0; x < 16; ++x) {
                const std::uint32_t p = out[static_cast<std::size_t>(x)];
                const kf::ui::COLORREF got = kf::ui::RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
                EXPECT_TRUE(within(got, expectedPixel(reduced, x, line), 1)) << x << "," << line;
            }
        }
    }
    // A pane pixel past the image's right edge averages only what exists.
    const std::uint8_t grey[3] = {10, 20, 30};
    std::uint32_t out[2] = {};
    ReducePaneLine(grey, 1, PreviewFormat{3, 3, KFSCANMODE_GREY, 2, 2}, out);
    EXPECT_EQ(out[0], 0x0F0F0Fu);
    EXPECT_EQ(out[1], 0x1E1E1Eu);
}

class KeyfoldProgressTest : public ::testing::Test {
protected:
    void SetUp() override { kf::shared::SetResourceModule("TrayWatch"); }
    void TearDown() override
    {
        if (dialog && dialog->isWindow()) dialog->destroyWindow(); // deletes itself
    }
    LONG open(const _KFSCANINFO& info, std::optional<Rect> area = kArea)
    {
        dialog = new CKeyfoldProgress(ProgressEnvironment{[area] { return area; }});
        const LONG factor = dialog->Create(kf::ui::Window(), info);
        if (factor == 0) {
            delete dialog;
            dialog = nullptr;
        }
        return factor;
    }
    // Feeds the page from a producer thread in blocks of blockBytes and waits until it is drawn.
    void feed(const std::vector<std::uint8_t>& bytes, std::size_t blockBytes, LONG sequence, Side side)
    {
        std::thread([&] {
            for (std::size_t at = 0; at < bytes.size(); at += blockBytes) {
                const std::size_t n = std::min(blockBytes, bytes.size() - at);
                dialog->AddBlock({bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n)},
                                 sequence, side);
            }
        }).join();
        settle();
    }
    void settle() { ASSERT_TRUE(kf::ui::testing::waitUntil([this] { return dialog->isIdle(); })); }
    // The colour of pane pixel (x, y): the first of the device pixels that hold it.
    static kf::ui::COLORREF panePixel(const kf::ui::Image& pane, int x, int y)
    {
        return pane.pixel(static_cast<int>(x * pane.pixelRatio()), static_cast<int>(y * pane.pixelRatio()));
    }
    // Whether the pane holds a pixel of the colour's hue (text is drawn smoothed): the channels the colour
    // has stand well above those it lacks.
    bool hasColour(Side side, kf::ui::COLORREF colour)
    {
        const kf::ui::Image pane = dialog->pane(side);
        for (int y = 0; y < pane.height(); ++y)
            for (int x = 0; x < pane.width(); ++x) {
                const kf::ui::COLORREF p = pane.pixel(x, y);
                int weakestLit = 255, strongestDark = 0;
                for (const int shift : {0, 8, 16}) {
                    const int c = static_cast<int>((p >> shift) & 0xFF);
                    if ((colour >> shift) & 0xFF) weakestLit = std::min(weakestLit, c);
                    else strongestDark = std::max(strongestDark, c);
                }
                if (weakestLit > strongestDark + 60) return true;
            }
        return false;
    }

    CExeModule module;
    CKeyfoldProgress* dialog = nullptr;
};

TEST_F(KeyfoldProgressTest, RecordsThatMakeNoDialog)
{
    EXPECT_EQ(open(record(850, 1100, KFSCANMODE_GREY, 100), std::nullopt), 0) << "no work area";
    EXPECT_EQ(open(record(0, 1100, KFSCANMODE_GREY, 100)), 0);
    EXPECT_EQ(open([] { auto i = record(850, 1100, KFSCANMODE_GREY, 100); i.DataType = 8; return i; }()), 0);
}

TEST_F(KeyfoldProgressTest, APageInOddBlocksEqualsTheAreaAverage)
{
    // 1200 x 1200 colour at 300 dpi on the area: a factor of 3 divides the page exactly, so the pane is
    // the page's area average and the last pane row ends the side.
    const LONG factor = open(record(1200, 1200, KFSCANMODE_COLOR, 300));
    ASSERT_EQ(factor, 3);
    const PreviewLayout layout = dialog->layout();
    EXPECT_EQ(layout.paneWidth, 400);
    EXPECT_EQ(layout.paneLines, 400) << "as many pane lines as the page fills";
    const kf::image::Bitmap source = page(1200, 1200, 24, 3);
    const auto bytes = scanBytes(source, 3600);
    // 7777 bytes: no block holds a whole number of pane lines, so every block leaves a tail for the next.
    feed(bytes, 7777, 1, Side::Front);
    EXPECT_EQ(dialog->row(Side::Front), -1) << "the page filled the pane";
    const kf::image::Bitmap reduced = kf::image::resample(source, layout.paneWidth, layout.paneLines);
    const kf::ui::Image pane = dialog->pane(Side::Front);
    int off = 0;
    for (int y = 0; y < layout.paneLines; ++y)
        for (int x = 0; x < layout.paneWidth; ++x)
            if (!within(panePixel(pane, x, y), expectedPixel(reduced, x, y), 1)) ++off;
    EXPECT_EQ(off, 0);
    kf::ui::testing::saveScreenshot(dialog->window(), "tray-progress-simplex");
    EXPECT_EQ(kf::ui::testing::layoutProblems(dialog->window()), std::vector<std::string>{});
}

TEST_F(KeyfoldProgressTest, PagesSequencesBlankPagesAndBottomUp)
{
    const LONG factor = open(record(800, 800, KFSCANMODE_GREY, 100, true));
    ASSERT_GT(factor, 0);
    EXPECT_NE(dialog->window().text().find(" - " + kf::shared::LoadResourceString(1016)), std::string::npos);
    EXPECT_TRUE(dialog->item(CKeyfoldProgress::kBackPane).isVisible());
    const PreviewLayout layout = dialog->layout();
    const std::size_t lineGroup = static_cast<std::size_t>(800 * factor);

    // A white page is blank: the pane says so in blue.
    feed(std::vector<std::uint8_t>(800 * 800, 255), 65536, 1, Side::Back);
    EXPECT_EQ(dialog->row(Side::Back), -1);
    EXPECT_TRUE(hasColour(Side::Back, CKeyfoldProgress::kBlankColour)) << "1031 written";

    // A new sequence starts a new page: the rows go back to the top.
    std::vector<std::uint8_t> dark(lineGroup * 3, 0);
    feed(dark, dark.size(), 2, Side::Front);
    EXPECT_EQ(dialog->row(Side::Front), 3);
    EXPECT_EQ(dialog->row(Side::Back), 0) << "both sides start again";
    EXPECT_FALSE(hasColour(Side::Back, CKeyfoldProgress::kBlankColour));

    // Bottom up: the next page's first line lands on the last row.
    dialog->SetBottomUp();
    feed(std::vector<std::uint8_t>(lineGroup, 0), lineGroup, 3, Side::Front);
    EXPECT_EQ(panePixel(dialog->pane(Side::Front), 0, layout.paneLines - 1), kf::ui::RGB(0, 0, 0));
    EXPECT_EQ(panePixel(dialog->pane(Side::Front), 0, 0), kf::ui::RGB(255, 255, 255));

    // A producer three pages ahead: the blocks left behind are dropped when a new page starts.
    dialog->AnnounceSequence(9);
    std::thread([&] {
        dialog->AddBlock(std::vector<std::uint8_t>(lineGroup, 0), 5, Side::Front);  // a new page: drops the rest
        dialog->AddBlock(std::vector<std::uint8_t>(lineGroup, 0), 5, Side::Front);  // 4 behind: dropped
        dialog->AddBlock(std::vector<std::uint8_t>(lineGroup, 0), 7, Side::Front);  // 2 behind: kept
    }).join();
    settle();
    EXPECT_LE(dialog->row(Side::Front), 2);
    // Text lines land just above the next row of a side: after a few rows they show in the pane.
    std::vector<std::uint8_t> white(lineGroup * 40, 255);
    feed(white, white.size(), 7, Side::Front);
    feed(white, white.size(), 7, Side::Back);
    EXPECT_FALSE(hasColour(Side::Front, CKeyfoldProgress::kSetLineColour));
    dialog->SetLine("Page 7", true);
    dialog->DrawLine("scanning", false, true);
    EXPECT_TRUE(hasColour(Side::Front, CKeyfoldProgress::kSetLineColour)) << "the line is written into the front pane";
    EXPECT_TRUE(hasColour(Side::Back, CKeyfoldProgress::kDrawLineColour)) << "and the other into the back pane";
    kf::ui::testing::processEvents();
    kf::ui::testing::saveScreenshot(dialog->window(), "tray-progress-duplex");
    EXPECT_EQ(kf::ui::testing::layoutProblems(dialog->window()), std::vector<std::string>{});
}

TEST_F(KeyfoldProgressTest, PanesAreHeldAndDrawnAtTheScreensDensity)
{
    const LONG factor = open(record(800, 800, KFSCANMODE_GREY, 100, true));
    ASSERT_GT(factor, 0);
    const double ratio = kf::ui::testing::widgetOf(dialog->window())->devicePixelRatioF();
    for (const auto& [side, id] : {std::pair{Side::Front, int(CKeyfoldProgress::kFrontPane)}, std::pair{Side::Back, int(CKeyfoldProgress::kBackPane)}}) {
        SCOPED_TRACE(id);
        const Rect control = dialog->item(id).clientRect();
        const kf::ui::Image pane = dialog->pane(side);
        EXPECT_EQ(pane.width(), static_cast<int>(control.width() * ratio)) << "a device pixel for each of the screen's";
        EXPECT_EQ(pane.height(), static_cast<int>(control.height() * ratio));
    }
    // Text drawn at the screen's detail: on a denser screen its glyph edges fall inside the window's
    // pixels, where text enlarged from window pixels shows only whole blocks of one colour.
    // A line is written just above the side's next row: forty white rows make room for it.
    feed(std::vector<std::uint8_t>(static_cast<std::size_t>(800 * factor * 40), 255), 65536, 1, Side::Front);
    dialog->SetLine("Page 1", true);
    kf::ui::testing::processEvents();
    const kf::ui::Image drawn = kf::ui::testing::grab(dialog->item(CKeyfoldProgress::kFrontPane));
    ASSERT_FALSE(drawn.isNull());
    const int step = static_cast<int>(ratio);
    int inked = 0, split = 0;
    for (int y = 0; y + step <= drawn.height(); y += step)
        for (int x = 0; x + step <= drawn.width(); x += step) {
            bool uniform = true;
            for (int dy = 0; dy < step; ++dy)
                for (int dx = 0; dx < step; ++dx) uniform = uniform && drawn.pixel(x + dx, y + dy) == drawn.pixel(x, y);
            if (drawn.pixel(x, y) == kf::ui::RGB(255, 255, 255) && uniform) continue;
            ++inked;
            split += uniform ? 0 : 1;
        }
    ASSERT_GT(inked, 0) << "the line is drawn";
    if (step > 1) {
        EXPECT_GT(split, inked / 10) << "glyph edges inside window pixels";
    }
    kf::ui::testing::saveScreenshot(dialog->window(), "tray-progress-text");
}

TEST_F(KeyfoldProgressTest, CancelAndPauseAreTheUsersAnswer)
{
    ASSERT_GT(open(record(850, 1100, KFSCANMODE_BITONAL, 100)), 0);
    dialog->sendMessage(WM_CLOSE);
    EXPECT_TRUE(dialog->isCancelled()) << "the close box cancels";
    EXPECT_TRUE(dialog->isWindow()) << "and leaves the dialog to its owner";
    EXPECT_FALSE(dialog->item(kf::ui::IDCANCEL).isEnabled());
    dialog->sendMessage(WM_COMMAND, CKeyfoldProgress::kPause, 0);
    EXPECT_TRUE(dialog->isPaused());
    EXPECT_EQ(dialog->item(CKeyfoldProgress::kPause).text(), kf::shared::LoadResourceString(1033));
    dialog->sendMessage(WM_COMMAND, CKeyfoldProgress::kPause, 0);
    EXPECT_EQ(dialog->item(CKeyfoldProgress::kPause).text(), kf::shared::LoadResourceString(1032));
}

} // namespace
