// The crop region of a page: the rules at their edges on small drawn images, and the region of real
// pages from the virtual scanner's generator against what the generator drew.
#include "imaging/FilterBox/AutoCrop.h"
#include "imaging/FilterBox/PixelStore.h"
#include "imaging/FilterBox/tests/FilterBoxTest.h"
#include "outside/virtualscanner/PageGenerator.h"
#include "platform/core/HResult.h"

#include <chrono>
#include <cmath>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kf::filterbox;
using namespace kf::filterbox::testing;

namespace {

// Left, top, right and bottom of a box: the columns and rows it keeps, both ends included.
struct Edges {
    int left, top, right, bottom;
    friend bool operator==(const Edges&, const Edges&) = default;
};
Edges edgesOf(const CropBox& box) { return {box.X, box.Y, box.X + box.Width, box.Y + box.Height}; }
std::string text(const Edges& e)
{
    return std::to_string(e.left) + "," + std::to_string(e.top) + " to " + std::to_string(e.right) + "," + std::to_string(e.bottom);
}

// A drawn page: white, with rectangles of one grey value (left, top, right, bottom, value).
struct Rect { int left, top, right, bottom, value; };
WorkingImage drawn(int width, int height, std::vector<Rect> rects)
{
    return greyImage(width, height, [=](int x, int y) {
        for (const auto& r : rects)
            if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return r.value;
        return 255;
    });
}

// Crops a copy and answers the box, checking that the image became the box's size.
Edges crop(const WorkingImage& image, bool isFirstStage, WorkingImage* result = nullptr)
{
    WorkingImage work(image);
    CropBox box;
    CropImage(work, 20.0, box, false, isFirstStage);
    EXPECT_EQ(work.width(), box.Width + 1);
    EXPECT_EQ(work.height(), box.Height + 1);
    if (result) *result = work;
    return edgesOf(box);
}

} // namespace

TEST(ImageLibrary, SmoothingRepeatsTheBorderValuesAndAFlatProfileStretchesToZero)
{
    // The crop's smoothing leans on both: a CImg upgrade that changes either must fail here.
    Profile flat(9, 1, 1, 1, 100.0f);
    Profile repeated(flat);
    repeated.deriche(0.5f, 0, 'x');
    Profile zeroBorder(flat);
    zeroBorder.deriche(0.5f, 0, 'x', 0);
    for (unsigned i = 0; i < 9; ++i) EXPECT_NEAR(repeated[i], 100.0f, 1e-3f) << "a flat profile stays flat up to its ends";
    EXPECT_LT(zeroBorder[0], 90.0f) << "fixture: without the repeated border the ends sink";

    Profile level(6, 1, 1, 1, 42.0f);
    level.normalize(0.0f, 42.0f);
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(level[i], 0.0f);
}

TEST(AutoCrop, RegionRulesAtTheirEdges)
{
    // Tolerance of the rows whose edge lies on drawn content: ten smoothing passes spread a profile by a
    // few pixels, and the levels lie far below the content's peak (the column level of a 10-row block is
    // about 1/5000 of it), so a found edge lies up to 7 pixels outside the content. Rows with a
    // tolerance of 0 are decided by the rules alone.
    constexpr int kSpread = 8;
    struct Case {
        const char* why;
        WorkingImage image;
        bool isFirstStage;
        Edges expected;
        int tolerance;
    };
    const Case cases[] = {
        {"blank page, first stage: all columns, rows 0 to 11", drawn(100, 60, {}), true, {0, 0, 99, 11}, 0},
        {"blank page, second stage: all columns, rows 0 to 1", drawn(100, 60, {}), false, {0, 0, 99, 1}, 0},
        {"blank page shorter than the margin", drawn(30, 8, {}), true, {0, 0, 29, 7}, 0},
        // Every row holds the same background, which the stretch of the row profile takes away.
        {"dark background down the left border: the full width", drawn(100, 60, {{0, 0, 4, 59, 0}, {40, 20, 60, 30, 0}}), true, {0, 0, 99, 42}, kSpread},
        {"the same in the second stage", drawn(100, 60, {{0, 0, 4, 59, 0}, {40, 20, 60, 30, 0}}), false, {0, 18, 99, 32}, kSpread},
        {"faint background at the left border: the doubled level finds the block", drawn(100, 60, {{0, 0, 3, 59, 235}, {40, 10, 70, 50, 0}}), false,
         {38, 8, 72, 52}, kSpread},
        {"the same in the first stage: the doubled level passes the ceiling first, the full width stays",
         drawn(100, 60, {{0, 0, 3, 59, 235}, {40, 10, 70, 50, 0}}), true, {0, 0, 99, 59}, kSpread},
        {"left edge beyond the middle counts as not found", drawn(100, 60, {{60, 20, 69, 29, 0}}), true, {0, 0, 81, 41}, kSpread},
        {"right edge before the middle counts as not found", drawn(100, 60, {{20, 20, 29, 29, 0}}), false, {18, 18, 99, 31}, kSpread},
        {"first stage keeps the top row and 12 pixels elsewhere", drawn(100, 80, {{30, 30, 70, 40, 0}}), true, {18, 0, 82, 52}, kSpread},
        {"first stage reads the column before the last", drawn(100, 60, {{30, 20, 60, 30, 0}, {99, 0, 99, 59, 0}}), true, {18, 0, 72, 42}, kSpread},
        {"one column", drawn(1, 30, {{0, 10, 0, 12, 0}}), true, {0, 0, 0, 24}, kSpread},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Edges found = crop(c.image, c.isFirstStage);
        EXPECT_NEAR(found.left, c.expected.left, c.tolerance) << text(found);
        EXPECT_NEAR(found.top, c.expected.top, c.tolerance) << text(found);
        EXPECT_NEAR(found.right, c.expected.right, c.tolerance) << text(found);
        EXPECT_NEAR(found.bottom, c.expected.bottom, c.tolerance) << text(found);
        if (c.isFirstStage) {
            EXPECT_EQ(found.top, 0) << "the first stage always keeps the top row";
        }
        // A side that the rules put at the border is exact even where the other sides have a tolerance.
        if (c.expected.left == 0) {
            EXPECT_EQ(found.left, 0);
        }
        if (c.expected.right == c.image.width() - 1) {
            EXPECT_EQ(found.right, c.image.width() - 1);
        }
    }
}

TEST(AutoCrop, BackPageBoxIsAppliedUnchanged)
{
    const WorkingImage image = greyImage(20, 15, [](int x, int y) { return x + 16 * y; });
    WorkingImage work(image);
    CropBox box{3, 4, 10, 5};
    CropImage(work, 20.0, box, true, true);
    EXPECT_EQ(box, (CropBox{3, 4, 10, 5}));
    ASSERT_EQ(work.width(), 11);
    ASSERT_EQ(work.height(), 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 11; ++x) EXPECT_EQ(work(static_cast<unsigned>(x), static_cast<unsigned>(y)), image(static_cast<unsigned>(x + 3), static_cast<unsigned>(y + 4)));
}

TEST(AutoCrop, ImageInAStoreIsCutWhereItLiesAsACopyWouldBe)
{
    // Four channels of different samples, so that a row moved into the wrong channel or place shows.
    WorkingImage source(23, 17, 1, 4);
    cimg_forXYC(source, x, y, c) source(static_cast<unsigned>(x), static_cast<unsigned>(y), 0, static_cast<unsigned>(c)) = static_cast<unsigned char>((x * 7 + y * 31 + c * 89) % 256);
    struct Case { const char* why; int x0, y0, x1, y1; bool staysInStore; };
    const Case cases[] = {
        {"inside", 3, 2, 15, 11, true},
        {"the whole image", 0, 0, 22, 16, true},
        {"one pixel", 22, 16, 22, 16, true},
        {"corners given in the other order", 15, 11, 3, 2, true},
        {"reaching past the image: a new image, 0 beyond it", -2, 5, 24, 18, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PixelStore store;
        WorkingImage image = store.take(source.width(), source.height(), source.spectrum());
        std::copy(source.begin(), source.end(), image.begin());
        const unsigned char* memory = image.data();
        cropImage(image, c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(image.data() == memory, c.staysInStore);
        EXPECT_TRUE(image == source.get_crop(c.x0, c.y0, 0, 0, c.x1, c.y1, 0, 3));
    }
}

TEST(AutoCrop, EmptyImageIsAnErrorOfItsStep)
{
    WorkingImage empty;
    CropBox box;
    try {
        CropImage(empty, 20.0, box, false, true);
        ADD_FAILURE() << "no error";
    } catch (const kf::core::HResultError& e) {
        EXPECT_EQ(e.hresult(), E_FAIL);
        EXPECT_NE(std::string(e.what()).find("CropImage"), std::string::npos) << e.what();
    }
}

TEST(AutoCrop, SingleRowWithContentAtItsBorderEnds)
{
    // A one-row image has a flat row profile (all 0 after smoothing), so the column level is 0 and
    // doubling it cannot pass the column profile's mean. The crop runs in a child so that a search that
    // never ends fails this test instead of hanging it.
    const WorkingImage image = drawn(50, 1, {{0, 0, 2, 0, 0}, {20, 0, 24, 0, 0}});
    const pid_t child = ::fork();
    if (child == 0) {
        WorkingImage work(image);
        CropBox box;
        CropImage(work, 20.0, box, false, false);
        ::_exit(edgesOf(box) == Edges{0, 0, 49, 0} ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the crop did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the full width and the one row";
}

namespace {

using kf::virtualscanner::PageSpec;
using kf::virtualscanner::RenderedPage;

// A side found on a generated page may lie a few pixels beyond the ink (ten smoothing passes spread each
// profile) or inside it, where the ink thins out below the level (the tips of a turned line, anti-aliased
// glyph edges): 8 pixels at 150 dpi, well under the 12-pixel margin of the first stage.
constexpr int kTolerance = 8;

// Letter paper at 150 dpi: 8.5 by 11 inches.
constexpr int kPageWidth = 1275;
constexpr int kPageHeight = 1650;

PageSpec letterPage(double skewDegrees)
{
    PageSpec spec;
    spec.width = kPageWidth;
    spec.height = kPageHeight;
    spec.xResolution = spec.yResolution = 150;
    spec.skewDegrees = skewDegrees;
    spec.seed = 7;
    return spec;
}

// The page in grey, as a scanner delivers a grey page.
WorkingImage greyPage(const RenderedPage& page)
{
    WorkingImage image(static_cast<unsigned>(page.width()), static_cast<unsigned>(page.height()), 1, 1);
    for (int y = 0; y < page.height(); ++y) page.convertRow(y, kf::devicekit::ColourMode::Grey, image.data(0, static_cast<unsigned>(y)));
    return image;
}

// Where the generator put ink on an upright page: one box per band of rows that holds a sample below 250
// (each line of text, and the colour block), in pixel edges (right and bottom exclusive).
struct InkBox { double left, top, right, bottom; };
std::vector<InkBox> inkBands(const WorkingImage& upright)
{
    std::vector<InkBox> bands;
    bool inBand = false;
    for (int y = 0; y < upright.height(); ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < upright.width(); ++x)
            if (upright(static_cast<unsigned>(x), static_cast<unsigned>(y)) < 250) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) {
            inBand = false;
            continue;
        }
        if (!inBand) bands.push_back({double(first), double(y), double(last + 1), double(y + 1)});
        auto& band = bands.back();
        band.left = std::min(band.left, double(first));
        band.right = std::max(band.right, double(last + 1));
        band.bottom = y + 1;
        inBand = true;
    }
    return bands;
}

// The region the ink covers once the page is turned by skewDegrees (clockwise) about the paper's centre,
// as the generator turns it: the columns and rows of the turned corners of every band.
Edges turnedRegion(const std::vector<InkBox>& bands, double skewDegrees)
{
    const double angle = skewDegrees * M_PI / 180.0, c = std::cos(angle), s = std::sin(angle);
    const double cx = kPageWidth / 2.0, cy = kPageHeight / 2.0;
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    for (const auto& b : bands)
        for (double x : {b.left, b.right})
            for (double y : {b.top, b.bottom}) {
                const double tx = cx + (x - cx) * c - (y - cy) * s, ty = cy + (x - cx) * s + (y - cy) * c;
                left = std::min(left, tx), right = std::max(right, tx), top = std::min(top, ty), bottom = std::max(bottom, ty);
            }
    return {int(std::floor(left)), int(std::floor(top)), int(std::ceil(right)) - 1, int(std::ceil(bottom)) - 1};
}

} // namespace

TEST(AutoCrop, FindsTheGeneratedContentOfUprightAndSkewedPages)
{
    const auto bands = inkBands(greyPage(RenderedPage::render(letterPage(0))));
    ASSERT_EQ(bands.size(), 9u) << "fixture: eight lines of text and the colour block";
    for (double skew : {0.0, 1.5, -2.5}) {
        SCOPED_TRACE("skew " + std::to_string(skew));
        const Edges ink = turnedRegion(bands, skew);
        const WorkingImage page = greyPage(RenderedPage::render(letterPage(skew)));

        WorkingImage firstCrop;
        const Edges first = crop(page, true, &firstCrop);
        const Edges expectedFirst{std::max(ink.left - 12, 0), 0, std::min(ink.right + 12, kPageWidth - 1), std::min(ink.bottom + 12, kPageHeight - 1)};
        EXPECT_EQ(first.top, 0);
        EXPECT_NEAR(first.left, expectedFirst.left, kTolerance) << text(first) << " ink " << text(ink);
        EXPECT_NEAR(first.right, expectedFirst.right, kTolerance) << text(first) << " ink " << text(ink);
        EXPECT_NEAR(first.bottom, expectedFirst.bottom, kTolerance) << text(first) << " ink " << text(ink);

        // The second stage reads the first stage's result: the ink moved by the first box's corner.
        const Edges second = crop(firstCrop, false);
        const Edges expectedSecond{ink.left - first.left - 2, ink.top - 2, ink.right - first.left + 2, ink.bottom + 2};
        EXPECT_NEAR(second.left, expectedSecond.left, kTolerance) << text(second);
        EXPECT_NEAR(second.top, expectedSecond.top, kTolerance) << text(second);
        EXPECT_NEAR(second.right, expectedSecond.right, kTolerance) << text(second);
        EXPECT_NEAR(second.bottom, expectedSecond.bottom, kTolerance) << text(second);
    }
}

TEST(AutoCrop, BlackSurroundKeepsTheWholePageInTheFirstStage)
{
    // The scan window reaches half an inch beyond the paper at both sides and below it, on a black
    // background: the surround reaches both side borders (the doubled level runs out before the search
    // leaves them) and the rows below the paper are the darkest of all, so every column and row stays.
    const Edges uprightInk = turnedRegion(inkBands(greyPage(RenderedPage::render(letterPage(0)))), 0);
    for (double skew : {0.0, 1.5}) {
        SCOPED_TRACE("skew " + std::to_string(skew));
        PageSpec spec = letterPage(skew);
        spec.paperWidth = kPageWidth - 150;
        spec.paperHeight = kPageHeight - 75;
        spec.blackBackground = true;
        const WorkingImage page = greyPage(RenderedPage::render(spec));
        WorkingImage firstCrop;
        EXPECT_EQ(crop(page, true, &firstCrop), (Edges{0, 0, kPageWidth - 1, kPageHeight - 1}));
        // The second stage keeps every column and the bottom. Its top is the first row darker than the
        // rest: the top of the text on the upright page (rows of equal surround weigh nothing after the
        // stretch), row 0 on the turned one, whose top rows show the surround above the paper's edge.
        const Edges second = crop(firstCrop, false);
        EXPECT_EQ(second.left, 0);
        EXPECT_EQ(second.right, kPageWidth - 1);
        EXPECT_EQ(second.bottom, kPageHeight - 1);
        if (skew == 0) {
            EXPECT_NEAR(second.top, uprightInk.top - 2, kTolerance);
        } else {
            EXPECT_EQ(second.top, 0);
        }
    }
}
