// The PageBinder module as its clients use it: registered with kfregsvr under a fresh KEYFOLD_ROOT and
// created through the class table by class id and both ProgIDs, also inside an outer object.
#include "interfaces/IPageBinderConverter.h"
#include "pdf/tests/PdfTesting.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/image/Bmp.h"
#include "platform/image/Jpeg.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace kf::pdf::testing;

// Drives the converter as a COM client does: the module is registered, objects come from
// CoCreateInstance, and the checks look at HRESULTs, the bytes of the saved PDFs and the verdicts
// of command-line tools. SetUp has to succeed first, since without registration no class id or
// ProgID resolves; it also makes the folder for pages and documents. imageStores() reads the
// process's own descriptors to show when a converter opens and closes its store. COuter aggregates
// a converter to test identity and lifetime, and a table of bad files is tried between two good
// pages.
class PageBinderTest : public kf::com::testing::LeakCheckedTest {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against an
        // unregistered class.
        ASSERT_EQ(kf::com::runRegistrar({KF_PAGEBINDER_MODULE}), 0);
        // Placed beside the temporary folder and not in it, which keeps the tests' own files apart
        // from the stores.
        m_folder = kf::core::folderPath(kf::core::Folder::Temp).parent_path() / "documents";
        fs::create_directories(m_folder);
    }

    // The "~PD" files in the private temp folder.
    // The image stores this process holds open: a store has no name in the temporary folder once opened,
    // so it is found among the process's descriptors, by the name it had.
    static std::vector<std::string> imageStores()
    {
        std::vector<std::string> stores;
        std::error_code ec;
        // With the error code, a folder that cannot be opened gives an end iterator, and the
        // result is an empty list.
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
            // A descriptor may be gone by the time its link is read; the error code turns that
            // into a skipped entry instead of an exception.
            const std::string target = fs::read_symlink(entry.path(), ec).string();
            // Linux adds " (deleted)" to the link of a file that has lost its name, so ".tmp" is
            // searched for anywhere in the target and not just at its end.
            if (!ec && target.find("/~PD") != std::string::npos && target.find(".tmp") != std::string::npos) stores.push_back(target);
        }
        return stores;
    }

    fs::path m_folder;
};

TEST_F(PageBinderTest, CreatedByClassIdAndBothProgIdsItSavesAValidDocument)
{
    // The plain ProgID and the one with a version number must lead to the same class.
    for (const char* progId : {"Tarvik.PDF.Converter", "Tarvik.PDF.Converter.1"}) {
        SCOPED_TRACE(progId);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_PDFConverter);
        ComPtr<IPageBinderConverter> byProgId;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IPageBinderConverter::iid, byProgId.putVoid()), S_OK);
        // One call through the interface shows that the pointer belongs to a working object.
        EXPECT_EQ(byProgId->SetAuthor("someone"), S_OK);
    }
    ComPtr<IPageBinderConverter> converter;
    ASSERT_EQ(CoCreateInstance(CLSID_PDFConverter, nullptr, CLSCTX_ALL, IPageBinderConverter::iid,
                               converter.putVoid()), S_OK);
    const fs::path target = m_folder / "titled.pdf";
    // A new converter has no document yet, so saving is an invalid call and must not leave an
    // empty file behind.
    EXPECT_EQ(converter->SaveDocument(target.string()), E_INVALIDARG) << "no document before any other call";
    EXPECT_FALSE(fs::exists(target));

    EXPECT_EQ(converter->SetTitle("Quarterly report"), S_OK);
    // The byte C3 opens a two-byte UTF-8 sequence, but "(" is 28 hex, outside the range 80 to BF
    // of a continuation byte. The title is refused, and the saved bytes below must still hold the
    // earlier one.
    EXPECT_EQ(converter->SetTitle("bad \xC3("), E_INVALIDARG);
    EXPECT_EQ(converter->SetKeywords("scan, invoice"), S_OK);
    // PDF/A is chosen here for the validity check after the save.
    EXPECT_EQ(converter->SetOptions({PDFCOMPAT_A, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_LOW}), S_OK);
    ASSERT_EQ(converter->SaveDocument(target.string()), S_OK);
    EXPECT_TRUE(passesPdfaCheck(target));
    const std::string bytes = kf::core::readFile(target);
    EXPECT_NE(bytes.find("/Title(Quarterly report)"), std::string::npos) << "the refused title left the old one";
    EXPECT_NE(bytes.find("/Keywords(scan, invoice)"), std::string::npos);
    // No image was added, so the page tree has a count of 0 and an empty Kids array, and the
    // document must pass the PDF/A check even so.
    EXPECT_NE(bytes.find("/Type/Pages/Count 0/MediaBox[0 0 0 0]/Kids[]"), std::string::npos);
    // Saving to a path that exists is refused; the converter does not replace the file.
    EXPECT_EQ(converter->SaveDocument(target.string()), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
}

// An outer object of the test program that aggregates the converter.
class COuter final : public kf::com::ComObject<COuter, IUnknown> {
public:
    // Passes the outer's controlling unknown and asks for IUnknown, the one interface COM allows
    // to be requested when an object is created for aggregation. The pointer received is the inner
    // object's own IUnknown, which m_inner holds.
    HRESULT aggregate()
    {
        return CoCreateInstance(CLSID_PDFConverter, controllingUnknown(), CLSCTX_INPROC_SERVER, IUnknown::iid,
                                m_inner.putVoid());
    }

private:
    // Hands an interface request on to the inner object; this is how the test gets
    // IPageBinderConverter from the outer. Until aggregate() has succeeded there is no inner
    // object and the answer is E_NOINTERFACE.
    HRESULT queryOtherInterface(const IID& iid, void** object) override
    {
        return m_inner ? m_inner->QueryInterface(iid, object) : E_NOINTERFACE;
    }
    // Owns the inner object, which therefore lives until the outer is destroyed.
    ComPtr<IUnknown> m_inner;
};

// Follows one aggregated converter from creation to destruction and counts its open stores on the
// way: none at first, one after the first AddImage, none after the block.
TEST_F(PageBinderTest, AggregatedConverterKeepsItsImageStoreUntilTheLastRelease)
{
    {
        const auto outer = COuter::make();
        ASSERT_EQ(outer->aggregate(), S_OK);
        ComPtr<IPageBinderConverter> converter;
        ASSERT_EQ(outer->QueryInterface(IPageBinderConverter::iid, converter.putVoid()), S_OK);
        ComPtr<IUnknown> identity, outerIdentity;
        ASSERT_EQ(converter->QueryInterface(IUnknown::iid, identity.putVoid()), S_OK);
        ASSERT_EQ(outer->QueryInterface(IUnknown::iid, outerIdentity.putVoid()), S_OK);
        // COM compares objects by their IUnknown pointers. An aggregated converter has to return
        // the outer's pointer, or clients would take the two for separate objects.
        EXPECT_EQ(identity.get(), outerIdentity.get()) << "the converter answers for its outer object";

        EXPECT_TRUE(imageStores().empty());
        const fs::path page = m_folder / "page.bmp";
        kf::image::writeBmp(page, kf::image::testing::makePage(120, 160, 100, true));
        // The file does not exist, yet the store is open afterwards: it is made before the page is
        // read, and a failed page leaves it in place for the next.
        EXPECT_EQ(converter->AddImage((m_folder / "missing.bmp").string()), E_FAIL);
        EXPECT_EQ(imageStores().size(), 1u) << "the first AddImage makes the image store";
        EXPECT_EQ(converter->AddImage(page.string()), S_OK);
        EXPECT_EQ(imageStores().size(), 1u);
        ASSERT_EQ(converter->SaveDocument((m_folder / "one.pdf").string()), S_OK);
        EXPECT_TRUE(passesQpdfCheck(m_folder / "one.pdf"));
    }
    // Checked outside the block, where the pointers have been released in reverse order of
    // declaration, the outer last.
    EXPECT_TRUE(imageStores().empty()) << "the store goes with the last release";
}

struct RefusedPage {
    const char* why;
    const char* file;   // in pdf/tests/data, or made by the test
    LONG compatibility;
    HRESULT expected;
};
// Two kinds of refusal are told apart: E_INVALIDARG for files whose pixel format or missing
// resolution is not accepted, E_FAIL for files that are absent or damaged or whose encoding fails.
const RefusedPage kRefused[] = {
    {"a PNG with alpha", "rgba.png", PDFCOMPAT_14, E_INVALIDARG},
    {"a 16-bit grey PNG", "grey16.png", PDFCOMPAT_14, E_INVALIDARG},
    {"a 32-bit BMP", "bgra32.bmp", PDFCOMPAT_14, E_INVALIDARG},
    {"a 4-bit BMP", "indexed4.bmp", PDFCOMPAT_14, E_INVALIDARG},
    {"a CMYK JPEG", "cmyk.jpg", PDFCOMPAT_14, E_INVALIDARG},
    {"a page without a resolution", "no-dpi.bmp", PDFCOMPAT_14, E_INVALIDARG},
    {"a missing file", "missing.bmp", PDFCOMPAT_14, E_FAIL},
    {"a truncated BMP", "truncated.bmp", PDFCOMPAT_14, E_FAIL},
    {"a damaged JPEG", "damaged.jpg", PDFCOMPAT_14, E_FAIL},
    {"a JPEG 2000 page larger than its rate allows", "tiny.bmp", PDFCOMPAT_15, E_FAIL},
};

// Puts a refused file between two good pages. The saved document must hold exactly the two good
// ones, with image names that run on as if the refused page had never been offered.
TEST_F(PageBinderTest, RefusedPagesAddNothingAndTheDocumentGoesOn)
{
    const fs::path good = m_folder / "good.bmp";
    kf::image::writeBmp(good, kf::image::testing::makePage(200, 280, 100, true));
    // A resolution of 0 stands for none; the size on paper could not be worked out from it.
    kf::image::writeBmp(m_folder / "no-dpi.bmp", kf::image::testing::makePage(40, 30, 0, true));
    const std::string whole = kf::core::readFile(good);
    // Half the file keeps the header, which still announces rows that are no longer there.
    kf::core::writeFileAtomically(m_folder / "truncated.bmp", whole.substr(0, whole.size() / 2));
    kf::image::writeJpeg(m_folder / "damaged.jpg", kf::image::testing::makePage(200, 280, 100, true), 80);
    std::string jpeg = kf::core::readFile(m_folder / "damaged.jpg");
    // Cuts the JPEG to two thirds, so that it starts as a valid file and breaks off in its data.
    jpeg.resize(jpeg.size() * 2 / 3);
    kf::core::writeFileAtomically(m_folder / "damaged.jpg", jpeg);
    // 8 x 8 pixels: the rate's buffer (50 x 4.5 x 64 / 1000 = 14 bytes) cannot hold a JP2 file's headers.
    kf::image::writeBmp(m_folder / "tiny.bmp", kf::image::testing::makePage(8, 8, 100, true));

    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.why);
        // Files made above are taken from m_folder, the rest from the test data. missing.bmp is
        // named outright because it exists in neither place and would otherwise be looked up in
        // the data folder.
        const fs::path file = fs::exists(m_folder / c.file) || std::string(c.file) == "missing.bmp"
                                  ? m_folder / c.file
                                  : dataPath(c.file);
        // A fresh converter for each row, so that image numbers start again and one refusal cannot
        // influence the next row.
        ComPtr<IPageBinderConverter> converter;
        ASSERT_EQ(CoCreateInstance(CLSID_PDFConverter, nullptr, CLSCTX_ALL, IPageBinderConverter::iid,
                                   converter.putVoid()), S_OK);
        ASSERT_EQ(converter->SetOptions({c.compatibility, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_NOLOSS}), S_OK);
        ASSERT_EQ(converter->AddImage(good.string()), S_OK);
        // The missing file has no bytes to compare, hence the empty text.
        const std::string before = fs::exists(file) ? kf::core::readFile(file) : std::string();
        EXPECT_EQ(converter->AddImage(file.string()), c.expected);
        if (fs::exists(file)) {
            EXPECT_EQ(kf::core::readFile(file), before) << "the refused file stays as it was";
        }
        ASSERT_EQ(converter->AddImage(good.string()), S_OK) << "the document takes pages after a refused one";
        const fs::path pdf = m_folder / (std::string(c.file) + ".pdf");
        ASSERT_EQ(converter->SaveDocument(pdf.string()), S_OK);
        const ToolRun info = runTool({"pdfinfo", pdf.string()});
        EXPECT_NE(info.output.find("Pages:           2"), std::string::npos) << info.output;
        const std::string bytes = kf::core::readFile(pdf);
        // Names count from 0, so the two good pages are Im0 and Im1. An Im2 would mean that the
        // refused page had used up a number.
        EXPECT_NE(bytes.find("/Name/Im1/"), std::string::npos) << "the next image took the refused page's name";
        EXPECT_EQ(bytes.find("/Name/Im2/"), std::string::npos);
    }
}

} // namespace
