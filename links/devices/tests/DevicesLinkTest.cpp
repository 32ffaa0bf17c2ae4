// The printer and fax links through the class table, called back by the real broker object in this
// process, printing on the private cupsd of the test run and its cups-pdf queues.
#include "links/devices/DocumentPrinter.h"
#include "links/devices/OutputDevices.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/ImageFile.h"
#include "platform/image/TiffWriter.h"
#include "platform/print/PrintSettings.h"
#include "platform/print/testing/PrivateCups.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

using namespace kf::links::devices;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

// This path has no separator at its end, so its users add one; kProfiles ends with one and takes a
// profile name directly.
constexpr const char* kContainer = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0";
constexpr const char* kProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\";
// The component part of the signature that print() hands to the broker, kept as text because
// InvokeLink takes text.
const std::string kPrinterClsid = "{CD180244-936A-4A35-9192-4A6737EC9E16}";
const std::string kFaxClsid = "{B6FA9859-A50C-4BAA-B8B0-238029ED144D}";

struct Rgb {
    int r, g, b;
};
constexpr Rgb kRed{220, 30, 30};
constexpr Rgb kBlue{30, 30, 220};

// A solid 24-bit image; a mark colours its top-left quarter.
void writePicture(const fs::path& file, int width, int height, int dpi, Rgb colour, std::optional<Rgb> mark = {})
{
    // The resolution matters as much as the pixels, since it gives the picture its size on paper:
    // 255 x 330 pixels at 30 dpi are 8.5 x 11 inches.
    kf::image::Bitmap bitmap(width, height, 24);
    bitmap.setResolution(dpi, dpi);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.row(y);
        for (int x = 0; x < width; ++x) {
            // The mark spans a quarter of the width and a quarter of the height: 825 x 637 pixels
            // in a picture of 3,300 x 2,550.
            const Rgb c = mark && x < width / 4 && y < height / 4 ? *mark : colour;
            // A 24-bit row stores blue, green, red in this order; pixelAt reads them back the same
            // way.
            row[3 * x] = static_cast<std::uint8_t>(c.b);
            row[3 * x + 1] = static_cast<std::uint8_t>(c.g);
            row[3 * x + 2] = static_cast<std::uint8_t>(c.r);
        }
    }
    kf::image::WriteOptions options;
    options.jpegQuality = 90;
    kf::image::writeImage(file, bitmap, options);
}

// The pages of a PDF rendered at dpi, as bitmaps.
std::vector<kf::image::Bitmap> renderPages(const fs::path& pdf, int dpi)
{
    // The folder belongs to this call alone, since each file found in it is taken for a page. It
    // is removed at the end, so that rendering the same PDF again starts empty.
    const fs::path folder = pdf.parent_path() / ("render-" + pdf.stem().string());
    fs::create_directories(folder);
    EXPECT_EQ(kf::testing::runProgram({"pdftoppm", "-r", std::to_string(dpi), "-png", pdf.string(), (folder / "p").string()}), 0);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    // A directory is listed in no fixed order. pdftoppm pads its page numbers to equal length, so
    // sorting by name gives the order of the pages.
    std::sort(files.begin(), files.end());
    std::vector<kf::image::Bitmap> pages;
    for (const auto& f : files) pages.push_back(kf::image::readImage(f));
    fs::remove_all(folder);
    return pages;
}

Rgb pixelAt(const kf::image::Bitmap& page, int x, int y)
{
    // Expects at least 8 bits per pixel. One byte is read as a grey level; with more, the first
    // three are blue, green and red.
    const int bytes = page.bitsPerPixel() / 8;
    const std::uint8_t* p = page.row(y) + x * bytes;
    if (bytes == 1) return {p[0], p[0], p[0]};
    return {p[2], p[1], p[0]};
}

// The tolerance absorbs the losses of JPEG and rendering. The test colours lie 190 apart in red
// and in blue, so no pixel can be near both.
bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40; }
// One dark channel is enough: kRed counts through its green of 30 and kBlue through its red of 30,
// while white paper stays at about 255.
bool isInk(Rgb c) { return c.r < 200 || c.g < 200 || c.b < 200; }

// Starts inside out, so that the first ink pixel sets all four sides. On a page without ink, right
// and bottom stay -1. The sides are inclusive, which makes the width right - left + 1.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box inkBox(const kf::image::Bitmap& page)
{
    Box box;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (isInk(pixelAt(page, x, y))) {
                box.left = std::min(box.left, x), box.right = std::max(box.right, x);
                box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
            }
    return box;
}

std::string pdfInfo(const fs::path& pdf)
{
    int status = -1;
    return kf::testing::programOutput({"pdfinfo", pdf.string()}, &status);
}

// Fixture for the links: print() sends documents through a real broker to a queue, and lastPdf()
// fetches what the server made of them, so the tests judge the printed pages and not only the
// result codes.
class DevicesLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateCups()) GTEST_SKIP() << "needs the cups_server fixture (run through ctest)";
        // Both modules have to be registered before a link is created or invoked, because links
        // are found by their CLSID.
        for (const char* module : {KF_REGISTRY_MODULE, KF_DEVICES_MODULE}) {
            ASSERT_EQ(kf::com::runRegistrar({module}), 0);
        }
        // Made directly and not through the class table, so that the links call back into this
        // very object.
        broker = kf::link::CLinkBroker::make();
        work = root.path() / "work";
        fs::create_directories(work);
    }

    ComPtr<IPictavoLink> newLink(const CLSID& clsid)
    {
        ComPtr<IPictavoLink> link;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPictavoLink, link.putVoid()), S_OK);
        return link;
    }
    // Going through ILinkBroker names one base, which keeps the conversion to IUnknown unambiguous
    // whatever else the class implements.
    IUnknown* host() { return static_cast<ILinkBroker*>(broker.get()); }
    ILinkBroker& client() { return *static_cast<ILinkBroker*>(broker.get()); }

    // A button's link profile with the given print options.
    Key profile(const std::string& name, const std::string& copies, bool collate, bool maintainAspect = false)
    {
        // Tests with several rounds use one name again and again; each call then writes these
        // values anew.
        Key key = Key::create(HKEY_CURRENT_USER, kProfiles + name);
        key.writeString("kfDevice_Copies", copies);
        key.writeDword("kfDevice_CollateCopies", collate ? 1 : 0);
        key.writeDword("kfDevice_MaintainAspect", maintainAspect ? 1 : 0);
        key.writeDword("kfDevice_Center2Page", 1);
        key.writeDword("kfDevice_AutoRotate", 1);
        // With actual size off, pictures are scaled to the printable area. The placement test
        // below depends on this.
        key.writeDword("kfDevice_ActualSize", 0);
        return key;
    }

    // Invokes the link of queue with the documents and the profile (Type 1); answers the broker's result.
    HRESULT print(const std::string& clsid, const std::string& queue, const std::vector<fs::path>& documents,
                  const std::string& profileName)
    {
        // InvokeLink receives no list number, so the list has to be started and filled right
        // before it. Each call starts a new one, which keeps documents of an earlier print out.
        LONG list = 0;
        EXPECT_EQ(client().StartDocumentList(&list), S_OK);
        for (const auto& d : documents) EXPECT_EQ(client().AddDocument2List(d.string(), list), S_OK);
        return client().InvokeLink(clsid + "{" + queue + "}", 1, profileName);
    }

    // The newest job's PDF, once cups-pdf has written it; a failure names what the server says of the job.
    fs::path lastPdf(const std::string& queue)
    {
        // The option -W all includes finished jobs; a short job may be done before lpstat is
        // asked.
        const std::string listing = kf::testing::programOutput({"lpstat", "-W", "all", "-o", queue}, nullptr);
        int newest = 0;
        // Jobs are listed as queue name, hyphen, number, for example KF-PDF-12. The name goes into
        // the pattern as it is, so it must not hold characters special to a regular expression.
        const std::regex id(queue + "-([0-9]+)");
        for (auto it = std::sregex_iterator(listing.begin(), listing.end(), id); it != std::sregex_iterator(); ++it)
            newest = std::max(newest, std::stoi((*it)[1]));
        // CUPS counts its jobs from 1, so 0 can only mean that none was found.
        if (!newest) {
            ADD_FAILURE() << "the server lists no job on " << queue << ":\n" << listing;
            return {};
        }
        // The print call returns when the server has taken the job; the PDF appears some time
        // later and has to be waited for.
        const fs::path pdf = kf::testing::waitForPdf(newest);
        if (pdf.empty()) ADD_FAILURE() << "no PDF for job " << newest << " on " << queue << ": " << kf::testing::describeJob(newest);
        return pdf;
    }

    kf::testing::TempRoot root;
    ComPtr<kf::link::CLinkBroker> broker;
    fs::path work;
};

TEST_F(DevicesLinkTest, OffersOneLinkPerQueueAndAnswersThePrintersPreferences)
{
    ComPtr<IPictavoLink> printers = newLink(CLSID_OutputDevices);
    ComPtr<IPictavoLink> faxes = newLink(CLSID_FaxDevices);
    // Printer links are numbered from 0xF000 and fax links from 0xFE00. With four printers the
    // last valid number is 0xF003 and 0xF004 is the first past the end.
    ULONG first = 0, next = 0;
    ASSERT_EQ(printers->GetFirstLink(host(), &first), S_OK);
    EXPECT_EQ(first, 0xF000u);
    // KF-Adobe is skipped (its driver names Adobe PDF); Office-Fax belongs to the fax component.
    const std::vector<std::string> expected{"KF-Bench", "KF-Closed", "KF-Mono300", "KF-PDF"};
    std::vector<std::string> names;
    // Counts through the range instead of using GetNextLink, which is checked by itself below.
    for (ULONG id = 0xF000; id < 0xF000 + expected.size(); ++id) {
        BSTR name;
        ASSERT_EQ(printers->GetLinkName(id, &name), S_OK);
        names.push_back(name);
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(printers->GetNextLink(0xF002, &next), S_OK);
    EXPECT_EQ(next, 0xF003u);
    EXPECT_EQ(printers->GetNextLink(0xF003, &next), E_INVALIDARG) << "the last device";
    // A number below the range is answered differently from the last device: E_FAIL here,
    // E_INVALIDARG at the end of the list.
    EXPECT_EQ(printers->GetNextLink(0xEFFF, &next), E_FAIL);
    LONG flag = 0;
    BSTR text;
    ComPtr<IPicture> picture;
    ULONG special = SH_TRANSFER_IN;
    EXPECT_EQ(printers->get_Image_JPEG(0xF004, &flag), E_INVALIDARG) << "one past the end";
    EXPECT_EQ(printers->GetLinkName(0xF004, &text), E_INVALIDARG);
    EXPECT_EQ(printers->get_NativeExtensions(0xF004, &text), E_INVALIDARG);
    EXPECT_EQ(printers->ExecuteTransfer(0xF004, host(), 0, &special), E_INVALIDARG);
    EXPECT_EQ(printers->GetLinkPresentation(0xF000, picture.put()), S_OK);
    ASSERT_EQ(printers->get_NativeExtensions(0xF000, &text), S_OK);
    EXPECT_EQ(text, "BMP");
    EXPECT_EQ(printers->get_AcceptAll(0xF000, &flag), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(printers->get_AcceptStack(0xF000, &flag), S_OK);
    EXPECT_EQ(flag, 1);
    ULONG type = 0;
    ASSERT_EQ(printers->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, 0x1000F007u);
    GUID page{};
    ASSERT_EQ(printers->GetConfigurationGUID(&page), S_OK);
    EXPECT_EQ(page, CLSID_DeviceScanProps);

    ASSERT_EQ(faxes->GetFirstLink(host(), &first), S_OK);
    EXPECT_EQ(first, 0xFE00u);
    ASSERT_EQ(faxes->GetLinkName(0xFE00, &text), S_OK);
    EXPECT_EQ(text, "Office-Fax");
    // There is a single fax queue, so the first link is also the last.
    EXPECT_EQ(faxes->GetNextLink(0xFE00, &next), E_INVALIDARG);
    ASSERT_EQ(faxes->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, 0x1000F008u);

    // Listing the devices also records them in the registry, one key per queue with its port and
    // driver.
    const auto pdfKey = Key::tryOpen(HKEY_CURRENT_USER, std::string(kContainer) + "\\Print Devices\\KF-PDF");
    ASSERT_TRUE(pdfKey.has_value());
    EXPECT_EQ(pdfKey->readString("Port"), "cups-pdf:/");
    EXPECT_EQ(pdfKey->readString("Driver"), "KF PDF Writer");
    EXPECT_TRUE(Key::tryOpen(HKEY_CURRENT_USER, std::string(kContainer) + "\\Fax Devices\\OFFICE-FAX").has_value());

    // Page sizes are in thousandths of an inch: 8,500 x 11,000 is 8.5 x 11 inches, and 8,263 x
    // 11,693 is A4 at 300 dpi.
    struct Case {
        const char* why;
        const char* link;
        HRESULT result;
        _KFPREFCONFIG prefs;
    };
    const Case cases[] = {
        {"600 dpi is not below 600: the fixed answer", "KF-PDF", S_OK, {KFPREFMODE_COLOR, 300, 300, 8500, 11000}},
        {"300 dpi A4 monochrome: its own page", "KF-Mono300", S_OK, {KFPREFMODE_BITONAL, 300, 300, 8263, 11693}},
        {"a link name holding a queue name", "Scan to KF-Mono300 now", S_OK, {KFPREFMODE_BITONAL, 300, 300, 8263, 11693}},
        {"no such printer", "Nowhere", E_NOTIMPL, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        _KFPREFCONFIG prefs{};
        ASSERT_EQ(printers->GetLinkPreferences(c.link, &prefs), c.result);
        // A failed call has no preferences to compare; the row for the unknown printer ends here.
        if (c.result != S_OK) continue;
        EXPECT_EQ(prefs.PrefDataType, c.prefs.PrefDataType);
        EXPECT_EQ(prefs.PrefXresolution, c.prefs.PrefXresolution);
        EXPECT_EQ(prefs.PrefYresolution, c.prefs.PrefYresolution);
        EXPECT_EQ(prefs.PrefPageWidth, c.prefs.PrefPageWidth);
        EXPECT_EQ(prefs.PrefPageHeight, c.prefs.PrefPageHeight);
    }
}

TEST_F(DevicesLinkTest, PrintsCopiesCollatedOrTogetherAndRemovesTheFiles)
{
    if (!kf::testing::hasPdfOutput()) GTEST_SKIP() << "cups-pdf writes files only when the fixture runs as root";
    for (bool collate : {true, false}) {
        SCOPED_TRACE(collate ? "collated" : "not collated");
        const fs::path red = work / "red.jpg", blue = work / "blue.jpg";
        // Printing removes the files, so both pictures are written again in each round.
        writePicture(red, 255, 330, 30, kRed);
        writePicture(blue, 255, 330, 30, kBlue);
        profile("*Copies*", "3", collate);
        ASSERT_EQ(print(kPrinterClsid, "KF-PDF", {red, blue}, "*Copies*"), S_OK);
        EXPECT_FALSE(fs::exists(red) || fs::exists(blue)) << "printed files are removed";
        const fs::path pdf = lastPdf("KF-PDF");
        ASSERT_FALSE(pdf.empty()) << "cups-pdf wrote no file";
        // One letter per page, read from its centre. Whatever is not near red counts as B, so the
        // length of the text is also the number of pages. Solid colours need no more than 10 dpi.
        std::string order;
        for (const auto& page : renderPages(pdf, 10))
            order += near(pixelAt(page, page.width() / 2, page.height() / 2), kRed) ? 'R' : 'B';
        // Three copies of two files: collated repeats the whole set (RB, RB, RB), otherwise each
        // page comes three times before the next.
        EXPECT_EQ(order, collate ? "RBRBRB" : "RRRBBB");
    }
}

TEST_F(DevicesLinkTest, PrintsEveryPageOfAMultiPageTiffAndRemovesItOnlyThen)
{
    if (!kf::testing::hasPdfOutput()) GTEST_SKIP() << "cups-pdf writes files only when the fixture runs as root";
    // A two-page TIFF (red, then blue) and a JPEG (red) after it, two copies collated.
    const fs::path tiff = work / "pages.tif", jpeg = work / "last.jpg";
    {
        // The writer lives in a block of its own and commits there, so the file is complete and
        // closed before its pages are counted.
        kf::image::TiffWriter writer(tiff);
        for (const Rgb colour : {kRed, kBlue}) {
            kf::image::Bitmap page(255, 330, 24);
            page.setResolution(30, 30);
            for (int y = 0; y < page.height(); ++y)
                for (int x = 0; x < page.width(); ++x) {
                    page.row(y)[3 * x] = static_cast<std::uint8_t>(colour.b);
                    page.row(y)[3 * x + 1] = static_cast<std::uint8_t>(colour.g);
                    page.row(y)[3 * x + 2] = static_cast<std::uint8_t>(colour.r);
                }
            writer.addPage(page);
        }
        writer.commit();
    }
    ASSERT_EQ(kf::image::imagePageCount(tiff), 2) << "fixture must have two pages";
    writePicture(jpeg, 255, 330, 30, kRed);
    profile("*Pages*", "2", true);
    ASSERT_EQ(print(kPrinterClsid, "KF-PDF", {tiff, jpeg}, "*Pages*"), S_OK);
    EXPECT_FALSE(fs::exists(tiff) || fs::exists(jpeg)) << "files are removed once every page of them printed";
    const fs::path pdf = lastPdf("KF-PDF");
    ASSERT_FALSE(pdf.empty()) << "cups-pdf wrote no file";
    std::string order;
    for (const auto& page : renderPages(pdf, 10))
        order += near(pixelAt(page, page.width() / 2, page.height() / 2), kRed) ? 'R' : 'B';
    // A collated copy runs through both files: red and blue from the TIFF, then red from the JPEG,
    // which is RBR, twice. The TIFF is needed again for the second copy, so it must not be removed
    // after the first.
    EXPECT_EQ(order, "RBRRBR");
}

TEST_F(DevicesLinkTest, PrintsEveryPageOfAPdfDocumentPerCopyAndRemovesItOnlyThen)
{
    if (!kf::testing::hasPdfOutput()) GTEST_SKIP() << "cups-pdf writes files only when the fixture runs as root";
    // A three-page PDF (red, blue, red), as a scan's PDF output is: the print server renders it.
    const fs::path pdf = work / "scan.pdf";
    // The pictures are added in page order, since img2pdf makes one page of each in the order
    // given.
    std::vector<std::string> command = {"img2pdf", "-o", pdf.string()};
    for (const auto& [name, colour] : {std::pair{"1.jpg", kRed}, std::pair{"2.jpg", kBlue}, std::pair{"3.jpg", kRed}}) {
        writePicture(work / name, 255, 330, 30, colour);
        command.push_back((work / name).string());
    }
    ASSERT_EQ(kf::testing::runProgram(command), 0);
    // The PDF holds its own copy of the pictures, so the sources can go.
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) fs::remove(work / name);
    ASSERT_TRUE(std::regex_search(pdfInfo(pdf), std::regex("Pages: +3\\n"))) << "fixture must have three pages";

    for (bool collate : {true, false}) {
        SCOPED_TRACE(collate ? "collated" : "not collated");
        const fs::path sent = work / "sent.pdf";
        // Printing removes the document it is given. Sending a copy keeps the three-page original
        // for the second round.
        fs::copy_file(pdf, sent, fs::copy_options::overwrite_existing);
        profile("*PdfCopies*", "2", collate);
        ASSERT_EQ(print(kPrinterClsid, "KF-PDF", {sent}, "*PdfCopies*"), S_OK);
        EXPECT_FALSE(fs::exists(sent)) << "the document is removed once the server accepted it";
        const fs::path printed = lastPdf("KF-PDF");
        ASSERT_FALSE(printed.empty()) << "cups-pdf wrote no file";
        std::string order;
        for (const auto& page : renderPages(printed, 10))
            order += near(pixelAt(page, page.width() / 2, page.height() / 2), kRed) ? 'R' : 'B';
        // Two copies of red, blue, red: collated gives RBR twice, otherwise each page is doubled
        // in place.
        EXPECT_EQ(order, collate ? "RBRRBR" : "RRBBRR");
    }
}

TEST_F(DevicesLinkTest, PlacesTheExampleImageAndTurnsLandscapeClockwise)
{
    if (!kf::testing::hasPdfOutput()) GTEST_SKIP() << "cups-pdf writes files only when the fixture runs as root";
    const fs::path portrait = work / "portrait.jpg";
    // 2,550 x 3,300 pixels at 300 dpi fill 8.5 x 11 inches, or 5,100 x 6,600 device pixels at 600
    // dpi. That is more than the printable area, so the picture is reduced by 0.96 to 4,896 x
    // 6,336 and centred.
    writePicture(portrait, 2550, 3300, 300, kBlue);
    profile("*Example*", "1", false, true);
    ASSERT_EQ(print(kPrinterClsid, "KF-PDF", {portrait}, "*Example*"), S_OK);
    fs::path pdf = lastPdf("KF-PDF");
    ASSERT_FALSE(pdf.empty());
    // 612 x 792 points at 72 to the inch are 8.5 x 11 inches, the paper used when the profile
    // holds no printer settings.
    EXPECT_NE(pdfInfo(pdf).find("612 x 792 pts"), std::string::npos) << pdfInfo(pdf);
    auto pages = renderPages(pdf, 100);
    ASSERT_EQ(pages.size(), 1u);
    // 4,896 x 6,336 device pixels at (2, 32) from the printable corner (100, 100), at 600 dpi: x 102 to
    // 4,998 and y 132 to 6,468, which at 100 dpi are 17 to 833 and 22 to 1,078; one pixel for rounding.
    const Box box = inkBox(pages[0]);
    EXPECT_NEAR(box.left, 17, 1);
    EXPECT_NEAR(box.right, 833, 1);
    EXPECT_NEAR(box.top, 22, 1);
    EXPECT_NEAR(box.bottom, 1078, 1);

    const fs::path landscape = work / "landscape.jpg";
    // The red mark makes the direction of the turn visible; a solid picture would look the same
    // turned either way.
    writePicture(landscape, 3300, 2550, 300, kBlue, kRed);
    ASSERT_EQ(print(kPrinterClsid, "KF-PDF", {landscape}, "*Example*"), S_OK);
    pdf = lastPdf("KF-PDF");
    ASSERT_FALSE(pdf.empty());
    pages = renderPages(pdf, 50);
    ASSERT_EQ(pages.size(), 1u);
    // The size of the box shows that the picture was turned, since 3,300 x 2,550 is wider than
    // high and the box must be higher than wide.
    const Box turned = inkBox(pages[0]);
    EXPECT_GT(turned.bottom - turned.top, turned.right - turned.left) << "drawn upright on the page";
    // Turned clockwise, the image's top-left mark lies at the top right of the box.
    EXPECT_TRUE(near(pixelAt(pages[0], turned.right - 5, turned.top + 5), kRed));
    // Turned the other way, the mark would lie at the bottom left and both upper corners would be
    // blue. The samples are taken 5 pixels inside the box, clear of blended edges.
    EXPECT_TRUE(near(pixelAt(pages[0], turned.left + 5, turned.top + 5), kBlue));
}

TEST_F(DevicesLinkTest, PrintsABitonalPageWithItsInkWhereItWas)
{
    if (!kf::testing::hasPdfOutput()) GTEST_SKIP() << "cups-pdf writes files only when the fixture runs as root";
    // A G4 page of 850 x 1,100 at 100 dpi, black on its left half; 1-bit palette index 0 is black.
    kf::image::Bitmap bitmap(850, 1100, 1);
    bitmap.setResolution(100, 100);
    // Sets the right half to white bit by bit and relies on a new bitmap starting with zeros,
    // which are black. At x = 425 the byte is 53 and the mask 0x80 >> 1 = 0x40, so the pixel at
    // 424 in the same byte stays black.
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 425; x < bitmap.width(); ++x) bitmap.row(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    const fs::path page = work / "page.tif";
    kf::image::WriteOptions options;
    // Group 4 codes two-level images only, which fits the 1-bit bitmap.
    options.tiff.compression = kf::image::TiffCompression::Group4;
    kf::image::writeImage(page, bitmap, options);
    profile("*Bitonal*", "1", false, true);
    ASSERT_EQ(print(kPrinterClsid, "KF-PDF", {page}, "*Bitonal*"), S_OK);
    const fs::path pdf = lastPdf("KF-PDF");
    ASSERT_FALSE(pdf.empty());
    const auto pages = renderPages(pdf, 20);
    ASSERT_EQ(pages.size(), 1u);
    const Box box = inkBox(pages[0]);
    // Halfway down the ink, far from the upper and lower edges, where rendering may blend black
    // with white.
    const int middle = (box.top + box.bottom) / 2;
    // Reduced to 4,896 device pixels at 600 dpi, the black half is 2,448 wide: 81.6 pixels at 20 dpi.
    EXPECT_NEAR(box.right - box.left + 1, 82, 2) << "the ink is the left half of the image";
    EXPECT_TRUE(near(pixelAt(pages[0], box.left + 2, middle), {0, 0, 0}));
    // Ten pixels at 20 dpi are half an inch beyond the ink. The white right half of the image lies
    // there and must have stayed white.
    EXPECT_FALSE(isInk(pixelAt(pages[0], box.right + 10, middle)));
}

TEST_F(DevicesLinkTest, StoredSettingsForTheDriverChooseA4)
{
    if (!kf::testing::hasPdfOutput()) GTEST_SKIP() << "cups-pdf writes files only when the fixture runs as root";
    // Settings carry the name of the driver they were made for. It has to equal the driver of
    // KF-PDF, or they would be ignored and the page would come out in the default size.
    const auto blob = kf::print::encodePrintSettings({"KF PDF Writer", "media=iso_a4_210x297mm"});
    Key key = profile("*A4*", "1", false);
    key.writeBinary("kfDevice_DevMode", blob.data(), blob.size());
    // The size is stored beside the bytes and must equal their number, otherwise the settings are
    // not used.
    key.writeDword("kfDevice_DevModeSize", static_cast<DWORD>(blob.size()));
    const fs::path page = work / "page.jpg";
    writePicture(page, 255, 330, 30, kRed);
    ASSERT_EQ(print(kPrinterClsid, "KF-PDF", {page}, "*A4*"), S_OK);
    fs::path pdf = lastPdf("KF-PDF");
    ASSERT_FALSE(pdf.empty());
    // pdfinfo adds the name of the paper after the measurements when it recognises the size.
    EXPECT_NE(pdfInfo(pdf).find("(A4)"), std::string::npos) << pdfInfo(pdf);

}

// A fax needs a number that only a dialog can ask for: a process without windows sends nothing, says
// why at once and keeps the page.
TEST_F(DevicesLinkTest, AFaxWithoutADisplayFailsClearlyAndKeepsThePage)
{
    const fs::path page = work / "page.jpg";
    writePicture(page, 255, 330, 30, kRed);
    profile("*Fax*", "2", true);
    // Taken before the attempt and compared with the same listing afterwards. Equal text proves
    // that no job was added, even if the queue already had some.
    const std::string listing = kf::testing::programOutput({"lpstat", "-W", "all", "-o", "Office-Fax"}, nullptr);
    EXPECT_EQ(print(kFaxClsid, "Office-Fax", {page}, "*Fax*"), E_FAIL) << "the broker's answer for a link that failed";
    // The broker reports only that the link failed; the reason can be found in the log.
    EXPECT_NE(kf::core::readFile(kf::core::logFilePath()).find("ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION: no window can ask for the number"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(page));
    EXPECT_EQ(kf::testing::programOutput({"lpstat", "-W", "all", "-o", "Office-Fax"}, nullptr), listing) << "no job";
}

// Bad input: each row logs and loses no file whose pages did not print.
TEST_F(DevicesLinkTest, BadInputKeepsEveryFileThatDidNotPrint)
{
    // One row per kind of bad input. A row without makeBad sends the good document alone, and its
    // fault lies in the queue or the copies.
    struct Case {
        const char* why;
        std::string queue;
        std::string copies;
        std::function<void(const fs::path&)> makeBad;   // a second document that cannot print, or none
        bool goodRemoved;   // the good document printed; the transfer fails in every row
    };
    // Writes nothing, so the document list names a path where no file exists.
    const auto missing = [](const fs::path&) {};
    const auto truncated = [](const fs::path& f) {
        const fs::path jpeg = f.parent_path() / "cut.jpg";
        writePicture(jpeg, 200, 200, 100, kRed);
        // Half the length keeps the start of the JPEG readable while the end of its coded data is
        // gone.
        fs::resize_file(jpeg, fs::file_size(jpeg) / 2);
        fs::rename(jpeg, f);
    };
    // Whole in length, but a marker breaks its coded data halfway: proving the page whole must find it.
    const auto damagedData = [](const fs::path& f) {
        const fs::path jpeg = f.parent_path() / "damaged.jpg";
        writePicture(jpeg, 200, 200, 100, kRed, kBlue);
        std::string bytes = kf::core::readFile(jpeg);
        // FF DA is the marker that opens the coded data. Inside that data a byte FF is followed by
        // 00 or a restart marker, so the search from the end finds the marker itself.
        const std::size_t scan = bytes.rfind("\xFF\xDA");
        // Puts a restart marker (FF D3) over two bytes in the middle of the coded data. The length
        // stays the same, so a check of the file size or its end would notice nothing.
        bytes.replace(scan + (bytes.size() - scan) / 2, 2, "\xFF\xD3");
        kf::testing::writeTestFile(f, bytes);
        fs::remove(jpeg);
    };
    const auto textAsBmp = [](const fs::path& f) { kf::testing::writeTestFile(f, "this is not a picture"); };
    const auto zeroDpi = [](const fs::path& f) { writePicture(f, 200, 200, 0, kRed); };
    // Five rows vary the copies. 99999999999 does not fit into 32 bits, while 4294967295 just does
    // and has to be refused as more than the printer takes.
    const Case cases[] = {
        {"a refusing printer keeps every file", "KF-Closed", "1", nullptr, false},
        {"empty copies text", "KF-PDF", "", nullptr, false},
        {"copies 0", "KF-PDF", "0", nullptr, false},
        {"copies without digits", "KF-PDF", "abc", nullptr, false},
        {"copies past 32 bits", "KF-PDF", "99999999999", nullptr, false},
        {"copies past what the printer takes", "KF-PDF", "4294967295", nullptr, false},
        {"a missing file", "KF-PDF", "1", missing, true},
        {"a truncated JPEG", "KF-PDF", "1", truncated, true},
        {"a JPEG whose coded data is damaged", "KF-PDF", "1", damagedData, true},
        {"text named .bmp", "KF-PDF", "1", textAsBmp, true},
        {"an image of 0 dpi", "KF-PDF", "1", zeroDpi, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path good = work / "good.jpg";
        writePicture(good, 100, 130, 30, kBlue);
        // The good document comes first. With a bad second one it has already printed when the
        // failure comes, and so it is removed although the transfer as a whole fails.
        std::vector<fs::path> documents{good};
        // The number is the row's place in the table, worked out from its address; this needs c to
        // be a reference into cases and not a copy.
        const fs::path bad = work / (std::string("bad-") + std::to_string(&c - cases) + ".bmp");
        if (c.makeBad) {
            c.makeBad(bad);
            documents.push_back(bad);
        }
        // State and content are noted before printing, so that the file can be compared byte for
        // byte afterwards.
        const bool badExisted = fs::exists(bad);
        const std::string before = badExisted ? kf::core::readFile(bad) : std::string();
        profile("*Bad*", c.copies, true);
        EXPECT_TRUE(FAILED(print(kPrinterClsid, c.queue, documents, "*Bad*")));
        EXPECT_EQ(!fs::exists(good), c.goodRemoved);
        if (badExisted) {
            EXPECT_EQ(kf::core::readFile(bad), before) << "a page that did not print keeps its file";
        }
        // Clears what the row left behind, so that the next one starts with its own files.
        // Removing a file that is already gone is no error.
        fs::remove(good);
        fs::remove(bad);
    }
}

// Stored printer settings that do not belong print with the printer's defaults.
TEST_F(DevicesLinkTest, UnusableStoredSettingsAreIgnored)
{
    const auto blob = kf::print::encodePrintSettings({"KF PDF Writer", "media=iso_a4_210x297mm"});
    auto badMagic = blob;
    // Changes the first byte only; the length and everything after it stay valid.
    badMagic[0] = 'Z';
    const auto otherDriver = kf::print::encodePrintSettings({"Some Other Printer", "media=iso_a4_210x297mm"});
    struct Case {
        const char* why;
        std::vector<std::uint8_t> bytes;
        std::optional<DWORD> size;   // nothing: the size is stored as text
    };
    // Each row spoils one thing. The truncated bytes are stored with their own shortened size, so
    // the size check passes and decoding has to refuse them; the row with 8 added has sound bytes
    // and fails on the size alone.
    const Case cases[] = {
        {"bad magic", badMagic, static_cast<DWORD>(badMagic.size())},
        {"truncated", std::vector<std::uint8_t>(blob.begin(), blob.end() - 3), static_cast<DWORD>(blob.size() - 3)},
        {"another driver's", otherDriver, static_cast<DWORD>(otherDriver.size())},
        {"unequal to its size", blob, static_cast<DWORD>(blob.size() + 8)},
        {"a size stored as text", blob, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Key key = profile("*Blob*", "1", false);
        key.writeBinary("kfDevice_DevMode", c.bytes.data(), c.bytes.size());
        // All rows share one key, so the last one replaces the number left by the row before with
        // a text value.
        if (c.size) key.writeDword("kfDevice_DevModeSize", *c.size);
        else key.writeString("kfDevice_DevModeSize", std::to_string(c.bytes.size()));
        const fs::path page = work / "page.jpg";
        writePicture(page, 100, 130, 30, kBlue);
        // Success and a removed file show that the job went ahead; unusable settings must not stop
        // the printing.
        EXPECT_EQ(print(kPrinterClsid, "KF-PDF", {page}, "*Blob*"), S_OK);
        EXPECT_FALSE(fs::exists(page));
    }
}

// The answers behind the broker's failure: E_FAIL for a printer that is gone, E_INVALIDARG for copies
// the printer cannot make; both keep the files.
TEST_F(DevicesLinkTest, AMissingPrinterOrImpossibleCopiesKeepTheFiles)
{
    const fs::path page = work / "page.jpg";
    writePicture(page, 100, 130, 30, kBlue);
    // The same name, port and driver that the first test of this fixture finds for the queue.
    const DeviceRecord pdf{"KF-PDF", "cups-pdf:/", "KF PDF Writer"};
    PrintOptions options;
    // Calls the printing function directly, because the broker would turn either answer into its
    // own general failure.
    EXPECT_EQ(printDocuments({"Gone-Queue", "cups-pdf:/", "KF PDF Writer"}, options, {page.string()}, "*Gone*"), E_FAIL);
    // Zero, a number past 32 bits, and 10000, which fits into 32 bits but is more than the printer
    // makes.
    for (const char* copies : {"0", "99999999999", "10000"}) {
        SCOPED_TRACE(copies);
        // The number and the text it came from are set together, so that the two agree as they
        // would when read from a profile.
        options.Copies = parseCopies(copies);
        options.CopiesText = copies;
        EXPECT_EQ(printDocuments(pdf, options, {page.string()}, "*Copies*"), E_INVALIDARG);
    }
    // The same file goes through all four calls, so one look at the end covers them all.
    EXPECT_TRUE(fs::exists(page));
}

} // namespace
