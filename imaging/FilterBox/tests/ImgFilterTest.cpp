// The filter's class as the scan process uses it: a job's record, then its pages straightened in place or
// beside themselves, registered with kfregsvr and created through the class table.
#include "imaging/FilterBox/CImgFilter.h"
#include "imaging/FilterBox/DeskewImage.h"
#include "imaging/FilterBox/PageBitmap.h"
#include "imaging/FilterBox/tests/FilterBoxTest.h"
#include "outside/virtualscanner/PageGenerator.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/image/testing/ImageTesting.h"

#include <array>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kf::filterbox;
using namespace kf::filterbox::testing;
namespace fs = std::filesystem;

namespace {

// A sheet of width x height paper pixels at dpi on the dark scanner background of a window half an inch
// wider on each side and below, turned by skew degrees clockwise, in grey.
WorkingImage darkSheet(int paperWidth, int paperHeight, int dpi, double skew)
{
    kf::virtualscanner::PageSpec spec;
    spec.xResolution = spec.yResolution = dpi;
    spec.paperWidth = paperWidth;
    spec.paperHeight = paperHeight;
    spec.width = paperWidth + dpi;
    spec.height = paperHeight + dpi / 2;
    spec.blackBackground = true;
    spec.skewDegrees = skew;
    const auto page = kf::virtualscanner::RenderedPage::render(spec);
    WorkingImage image(static_cast<unsigned>(page.width()), static_cast<unsigned>(page.height()), 1, 1);
    for (int y = 0; y < page.height(); ++y) page.convertRow(y, kf::devicekit::ColourMode::Grey, image.data(0, static_cast<unsigned>(y)));
    return image;
}

// An A5 sheet at 150 dpi, as the tests' page.
WorkingImage a5(double skew) { return darkSheet(875, 1240, 150, skew); }

void writeGreyPage(const fs::path& file, const WorkingImage& image, int dpi = 150)
{
    ASSERT_EQ(SaveImage(file, image, outputInfo(PixelFormat8bppIndexed, image.width(), image.height(), dpi)), S_OK);
}

std::string bytesOf(const fs::path& file) { return kf::core::readFile(file); }

// The skew left on a written page of a sheet on the dark background, clockwise positive: a line fitted
// through the sheet's left edge, the first dark-to-light step of each row in the middle half of the page.
double residualSkew(const fs::path& file)
{
    WorkingImage image;
    PageInfo info;
    EXPECT_EQ(LoadImage(file, image, info), S_OK);
    long double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
    for (int y = image.height() / 4; y < 3 * image.height() / 4; ++y) {
        int x = 0;
        while (x < image.width() / 2 && image(x, y) >= 128) ++x;
        while (x < image.width() / 2 && image(x, y) < 128) ++x;
        if (x >= image.width() / 2) continue;
        n += 1, sy += y, sx += x, syy += static_cast<long double>(y) * y, sxy += static_cast<long double>(x) * y;
    }
    EXPECT_GT(n, image.height() / 4) << "the sheet's left edge is found";
    const long double slope = (n * sxy - sx * sy) / (n * syy - sy * sy);
    return -std::atan(static_cast<double>(slope)) * 180.0 / M_PI;
}

// A job record at 150 dpi asking for the window (x0, y0)-(x1, y1) in dataType, on a bed of 8.5 x 14 in.
_KFSCANINFO jobRecord(LONG32 dataType, LONG32 x0, LONG32 y0, LONG32 x1, LONG32 y1, LONG32 autoBack = 0)
{
    _KFSCANINFO info{};
    info.Xresolution = info.Yresolution = 150;
    info.ADFBedWidth = 8500;
    info.ADFBedHeight = 14000;
    info.DataType = dataType;
    info.Window = {x0, y0, x1, y1};
    info.AutoBack = autoBack;
    return info;
}

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte offset of its table entry.
template <typename Method> std::size_t slotOf(Method method)
{
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    };
    static_assert(sizeof(Method) == sizeof(Representation));
    Representation representation;
    std::memcpy(&representation, &method, sizeof representation);
    return (representation.pointer - 1) / sizeof(void*);
}

class ImgFilter : public FilterBoxTest {
protected:
    ComPtr<CImgFilter> m_filter = CImgFilter::make();
};

} // namespace

TEST(ImgFilterNames, OutputPathAndBackPageNames)
{
    EXPECT_EQ(straightenedPath("/scan/page1.bmp"), fs::path("/scan/page1DSKW.BMP"));
    EXPECT_EQ(straightenedPath("/scan/page.1.bmp"), fs::path("/scan/page.1DSKW.BMP")) << "from the last dot";
    EXPECT_EQ(straightenedPath("/scan.d/page"), fs::path("/scan.d/pageDSKW.BMP")) << "a folder's dot does not count";
    const struct { const char* path; bool back; const char* why; } cases[] = {
        {"/s/PAGE0002B.BMP", true, "any case"},
        {"/s/page0002b.bmp", true, "lower case"},
        {"/s/PAGE0002F.BMP", false, "a front page"},
        {"/s/b.bmp", false, "the match at the name's first character"},
        {"/job.b.bmp/page1.bmp", false, "only the file name is searched"},
        {"/s/xb.bmp", true, "the match after the first character"},
    };
    for (const auto& c : cases) EXPECT_EQ(isBackPageName(c.path), c.back) << c.path << ": " << c.why;
}

TEST_F(ImgFilter, UpdateScanParamsWidensTheWindowAndRemembersTheJob)
{
    _KFSCANINFO info = jobRecord(KFSCANMODE_BITONAL, 100, 40, 2650, 3000);
    info.Xresolution = info.Yresolution = 300;
    ASSERT_EQ(m_filter->UpdateScanParams(&info), S_OK);
    EXPECT_EQ(info.Window.xPos, 0);
    EXPECT_EQ(info.Window.xExtent, 2550) << "the bed limit 300 * 8500 / 1000";
    EXPECT_EQ(info.Window.yPos, 40);
    EXPECT_EQ(info.Window.yExtent, 3150);
    EXPECT_EQ(info.WidthPixels, 2550);
    EXPECT_EQ(info.Lines, 3110);
    EXPECT_EQ(info.DataType, KFSCANMODE_GREY);
    EXPECT_EQ(info.Compression, kFirstKey);
    EXPECT_EQ(m_filter->UpdateScanParams(nullptr), E_POINTER);

    // The remembered copy keeps DataType 1: the page comes back as a 1-bit page of the asked window.
    writeGreyPage(file("page.bmp"), a5(2), 150);
    _KFSCANINFO job = jobRecord(KFSCANMODE_BITONAL, 0, 0, 875, 1240);
    ASSERT_EQ(m_filter->UpdateScanParams(&job), S_OK);
    ASSERT_EQ(m_filter->Straighten(file("page.bmp").string(), job.Compression), S_OK);
    const BmpFile page = readBmpFile(file("page.bmp"));
    EXPECT_EQ(page.bitsPerPixel(), 1);
    EXPECT_EQ(page.width(), 875);
    EXPECT_EQ(page.height(), 1240);
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"page.bmp"});
}

TEST_F(ImgFilter, KeysStayPositiveAndDistinctAcrossTheWrap)
{
    // A tick count turns negative after 24.8 days and two jobs in one tick share it; the keys count up
    // from 5 and start again at 5 after the largest positive number.
    m_filter->setNextKey(kLastKey - 1);
    std::vector<LONG32> keys;
    for (int i = 0; i < 4; ++i) {
        _KFSCANINFO info = jobRecord(KFSCANMODE_GREY, 0, 0, 100, 100);
        ASSERT_EQ(m_filter->UpdateScanParams(&info), S_OK);
        keys.push_back(info.Compression);
    }
    EXPECT_EQ(keys, (std::vector<LONG32>{kLastKey - 1, kLastKey, 5, 6}));

    // The key after the wrap still replaces the page (a key above 3).
    writeGreyPage(file("page.bmp"), a5(2));
    const std::string before = bytesOf(file("page.bmp"));
    ASSERT_EQ(m_filter->Straighten(file("page.bmp").string(), keys[2]), S_OK);
    EXPECT_NE(bytesOf(file("page.bmp")), before);
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"page.bmp"});
}

TEST_F(ImgFilter, ModesDecideWhereTheResultGoes)
{
    const WorkingImage sheet = a5(2);
    struct Case {
        LONG mode;
        const char* name;
        bool replaced;
        const char* beside;  // the file written beside the page, or ""
        const char* why;
    };
    const Case cases[] = {
        {3, "page1.bmp", false, "page1DSKW.BMP", "3: the result beside, the page as it was"},
        {-5, "page2.bmp", false, "page2DSKW.BMP", "a negative key: beside"},
        {0, "page3", false, "page3DSKW.BMP", "a name without a dot gets the suffix appended"},
        {4, "page4.bmp", true, "", "4 without a record: replaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        writeGreyPage(file(c.name), sheet);
        const std::string before = bytesOf(file(c.name));
        ASSERT_EQ(m_filter->Straighten(file(c.name).string(), c.mode), S_OK);
        EXPECT_EQ(bytesOf(file(c.name)) == before, !c.replaced);
        const fs::path result = c.replaced ? file(c.name) : file(c.beside);
        const BmpFile page = readBmpFile(result);
        // Without a record: a 1-bit page of the loaded size.
        EXPECT_EQ(page.bitsPerPixel(), 1);
        EXPECT_EQ(page.width(), static_cast<int>(sheet.width()));
        EXPECT_EQ(page.height(), static_cast<int>(sheet.height()));
        fs::remove(result);
        fs::remove(file(c.name));
        EXPECT_TRUE(folderEntries(folder()).empty()) << "nothing else is left";
    }
}

TEST_F(ImgFilter, SkewedSheetIsStraightened)
{
    // A grey job keeps its data type; the cropped size with AutoBack 2.
    for (double skew : {2.0, -3.0}) {
        SCOPED_TRACE(skew);
        writeGreyPage(file("page.bmp"), a5(skew));
        _KFSCANINFO job = jobRecord(KFSCANMODE_GREY, 0, 0, 875, 1240, 2);
        ASSERT_EQ(m_filter->UpdateScanParams(&job), S_OK);
        ASSERT_EQ(m_filter->Straighten(file("page.bmp").string(), job.Compression), S_OK);
        const BmpFile page = readBmpFile(file("page.bmp"));
        EXPECT_EQ(page.bitsPerPixel(), 8);
        EXPECT_GT(page.width(), 875 + 150) << "the turned page, dark background and all, at its cropped size";
        EXPECT_LE(std::abs(residualSkew(file("page.bmp"))), 0.1);
    }
}

TEST_F(ImgFilter, StraightenedSheetOnDarkBackgroundStaysUprightWhenStraightenedAgain)
{
    // A page can be straightened twice on its way (the filter during the scan, then the conversion
    // component's straightening). The corners the first turn uncovered show the background, not white
    // triangles whose slanted edges the second measurement would take for the sheet's.
    for (double skew : {3.0, -2.0}) {
        SCOPED_TRACE(skew);
        writeGreyPage(file("page.bmp"), a5(skew));
        for (int pass = 1; pass <= 2; ++pass) {
            SCOPED_TRACE(pass);
            _KFSCANINFO job = jobRecord(KFSCANMODE_GREY, 0, 0, 875, 1240, 2);
            ASSERT_EQ(m_filter->UpdateScanParams(&job), S_OK);
            ASSERT_EQ(m_filter->Straighten(file("page.bmp").string(), job.Compression), S_OK);
            EXPECT_LE(std::abs(residualSkew(file("page.bmp"))), 0.1);
            const BmpFile page = readBmpFile(file("page.bmp"));
            EXPECT_LT(page.grey(0, 0), 128) << "a corner shows the dark background";
            EXPECT_LT(page.grey(page.width() - 1, page.height() - 1), 128) << "a corner shows the dark background";
        }
    }
}

TEST_F(ImgFilter, BackPageFollowsItsFrontWithoutBeingMeasured)
{
    // The back of a sheet skewed 2 degrees is drawn straight here: measured, it would stay as it is; as
    // the back of its front it is turned by the front's angle, negated, and so differs.
    writeGreyPage(file("PAGE0002F.BMP"), a5(2));
    const WorkingImage straight = a5(0);
    writeGreyPage(file("PAGE0002B.BMP"), straight);
    writeGreyPage(file("alone.bmp"), straight);
    writeGreyPage(file("b.bmp"), straight);
    ASSERT_EQ(m_filter->Straighten(file("PAGE0002F.BMP").string(), 3), S_OK);
    ASSERT_EQ(m_filter->Straighten(file("PAGE0002B.BMP").string(), 3), S_OK);
    ASSERT_EQ(m_filter->Straighten(file("b.bmp").string(), 3), S_OK);
    ASSERT_EQ(m_filter->Straighten(file("alone.bmp").string(), 3), S_OK);
    EXPECT_NE(readBmpFile(file("PAGE0002BDSKW.BMP")).bytes, readBmpFile(file("aloneDSKW.BMP")).bytes) << "a back page";
    EXPECT_EQ(readBmpFile(file("bDSKW.BMP")).bytes, readBmpFile(file("aloneDSKW.BMP")).bytes) << "\"b.bmp\" is a front page";
    // A back page whose key has no page before it is a front page.
    m_filter = CImgFilter::make();
    writeGreyPage(file("PAGE0003B.BMP"), straight);
    ASSERT_EQ(m_filter->Straighten(file("PAGE0003B.BMP").string(), 3), S_OK);
    EXPECT_EQ(readBmpFile(file("PAGE0003BDSKW.BMP")).bytes, readBmpFile(file("aloneDSKW.BMP")).bytes);
}

TEST_F(ImgFilter, FailuresLeaveThePageAsItWasAndNothingBeside)
{
    writeGreyPage(file("page.bmp"), a5(2));
    const std::string before = bytesOf(file("page.bmp"));
    const auto unchanged = [&] {
        EXPECT_EQ(bytesOf(file("page.bmp")), before);
        EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"page.bmp"});
    };
    const std::string page = file("page.bmp").string();

    // A folder the writer may not write in (as nobody: root may write anywhere).
    ::chmod(folder().c_str(), 0755);
    ::chmod(page.c_str(), 0666);
    EXPECT_TRUE(FAILED(inChild(true, [&] { return CImgFilter::make()->Straighten(page, 4); })));
    unchanged();

    // A file-size limit below the page's size.
    EXPECT_TRUE(FAILED(inChild(false, [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{.rlim_cur = 64 * 1024, .rlim_max = 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return CImgFilter::make()->Straighten(page, 4);
    })));
    unchanged();

    // A low address-space limit: E_OUTOFMEMORY, and the process goes on to end normally. Each image of
    // this page (48 MB) is larger than what the allocator keeps mapped after a free, so the limit binds.
    // AddressSanitizer's allocator ends the process on a refused allocation instead of answering it, so
    // that build leaves this case to the others.
#if !defined(__SANITIZE_ADDRESS__)
    WorkingImage large(6000, 8000, 1, 1, 255);
    large.draw_rectangle(500, 500, 5500, 7500, &std::array<unsigned char, 1>{20}[0]);
    writeGreyPage(file("large.bmp"), large, 300);
    large.assign();
    const std::string largeBytes = bytesOf(file("large.bmp"));
    EXPECT_EQ(inChild(false, [&] {
        auto filter = CImgFilter::make();
        // Room for what the process maps now and a little more, far too little for the page's images.
        const unsigned long pages = std::stoul(kf::core::readFile("/proc/self/statm"));
        rlimit old{};
        ::getrlimit(RLIMIT_AS, &old);
        const rlimit low{.rlim_cur = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + 16 * 1024 * 1024,
                         .rlim_max = old.rlim_max};
        ::setrlimit(RLIMIT_AS, &low);
        const HRESULT hr = filter->Straighten(file("large.bmp").string(), 4);
        ::setrlimit(RLIMIT_AS, &old);
        return hr;
    }), E_OUTOFMEMORY);
    EXPECT_EQ(bytesOf(file("large.bmp")), largeBytes);
    fs::remove(file("large.bmp"));
    unchanged();
#endif

    // A page under 2 pixels.
    writeGreyPage(file("tiny.bmp"), greyImage(1, 5, [](int, int) { return 0; }));
    const std::string tiny = bytesOf(file("tiny.bmp"));
    EXPECT_EQ(m_filter->Straighten(file("tiny.bmp").string(), 4), E_INVALIDARG);
    EXPECT_EQ(bytesOf(file("tiny.bmp")), tiny);
}

TEST_F(ImgFilter, TwoObjectsOnTwoThreadsMatchOneAfterTheOther)
{
    writeGreyPage(file("a.bmp"), a5(2));
    writeGreyPage(file("c.bmp"), a5(-1.5));
    ASSERT_EQ(CImgFilter::make()->Straighten(file("a.bmp").string(), 3), S_OK);
    ASSERT_EQ(CImgFilter::make()->Straighten(file("c.bmp").string(), 3), S_OK);
    const std::string a = bytesOf(file("aDSKW.BMP")), c = bytesOf(file("cDSKW.BMP"));
    fs::remove(file("aDSKW.BMP"));
    fs::remove(file("cDSKW.BMP"));
    HRESULT ha = E_FAIL, hc = E_FAIL;
    std::thread first([&] { ha = CImgFilter::make()->Straighten(file("a.bmp").string(), 3); });
    std::thread second([&] { hc = CImgFilter::make()->Straighten(file("c.bmp").string(), 3); });
    first.join();
    second.join();
    EXPECT_EQ(ha, S_OK);
    EXPECT_EQ(hc, S_OK);
    EXPECT_EQ(bytesOf(file("aDSKW.BMP")), a);
    EXPECT_EQ(bytesOf(file("cDSKW.BMP")), c);
}

TEST_F(ImgFilter, RegisteredAndCreatedByClassIdAndBothProgIds)
{
    ASSERT_EQ(kf::com::runRegistrar({KF_FILTERBOX_MODULE}), 0);
    for (const char* progId : {kImgFilterProgId, kImgFilterVersionIndependentProgId}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
        EXPECT_EQ(clsid, CLSID_ImgFilter);
    }
    ComPtr<IKFImgFilter> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_ImgFilter, nullptr, CLSCTX_ALL, IKFImgFilter::iid, filter.putVoid()), S_OK);
    // The slots, counted from QueryInterface as 0.
    EXPECT_EQ(slotOf(&IKFImgFilter::Straighten), 3u);
    EXPECT_EQ(slotOf(&IKFImgFilter::UpdateScanParams), 4u);
    writeGreyPage(file("page.bmp"), a5(2));
    _KFSCANINFO job = jobRecord(KFSCANMODE_GREY, 0, 0, 875, 1240, 2);
    ASSERT_EQ(filter->UpdateScanParams(&job), S_OK);
    ASSERT_EQ(filter->Straighten(file("page.bmp").string(), job.Compression), S_OK);
    EXPECT_LE(std::abs(residualSkew(file("page.bmp"))), 0.1);
}
