// OCR output of the conversion component over the RecogKit bridges and the OCR SDK stand-in, on
// virtual-scanner sides: the component, the bridges, the settings store stand-in that names the
// installation folder and the global settings are registered with kfregsvr under a fresh KEYFOLD_ROOT.
#include "interfaces/IKFConversion.h"
#include "interfaces/IKeyfoldGlobalSettings.h"
#include "interfaces/KeyfoldRecords.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/msg/Message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;
using kf::devicekit::ColourMode;

// Puts OCR batches through the conversion component with the engine loaded in the test process,
// and checks return codes, documents and the files left beside the pages. writeSheets fills
// m_pages with six PNG sides; a test opens a batch on a component from create(), converts pages,
// closes the batch and then examines the document directly, against tesseract or with PDF tools.
// Environment variables name the installation folder and a script of engine faults, and a settings
// file sets time limits. The engine keeps its settings while it is loaded, so a test that shortens
// the limits has to put long ones back.
constexpr DWORD kProgressMessage = 0x40C;
// Half-height sides keep the recognition time down.
constexpr int kPageHeight = 900;
// One text document per page; tests add KFTRANSFER_MPAGE where the pages are to share one.
constexpr DWORD kOcrText = KFTRANSFER_OCR | KFTRANSFER_TXT;
// The batch flag that carries the event's PDF/A request.
constexpr DWORD kBatchPdfA = 0x40000000;
// Word accuracy of a PDF's text against the drawn lines (difflib ratio): clean 300 dpi renderings of a
// system font read at 0.98-1.0; the floor leaves room for a misread word per page.
constexpr double kMinWordRatio = 0.95;

class ConversionOcr : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both RecogKit bridges are registered, so the component has two engines to choose from.
        // The installation folder set next is the parent of op16Folder(), not the SDK folder
        // itself.
        ASSERT_EQ(kf::com::runRegistrar({KF_CONVERSION_MODULE, KF_RECOGKIT16, KF_RECOGKIT15, KF_FOLDER_STORE, KF_SHARED_SETTINGS}),
                  0);
        ::setenv("KF_TEST_INSTALL_FOLDER", op16Folder().parent_path().c_str(), 1);
        // Fault scripts and tesseract's results are written to the root, one level up, so files()
        // sees only pages and what a batch leaves beside them.
        m_pages = m_root.path() / "pages";
        fs::create_directories(m_pages);
    }
    // The variables belong to the whole process, and gtest calls TearDown after a failed assertion
    // too, so a fault script cannot reach the next test.
    void TearDown() override
    {
        ::unsetenv("KF_OCRSDK_FAULTS");
        ::unsetenv("KF_TEST_INSTALL_FOLDER");
    }

    // Each call gives a component without an open batch. Letting the returned pointer go releases
    // it, which is the other way, besides CloseBatch, for a batch to end.
    static ComPtr<IKFConversion> create()
    {
        ComPtr<IKFConversion> conversion;
        EXPECT_EQ(CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid, conversion.putVoid()), S_OK);
        return conversion;
    }
    // Three duplex sheets as page files, the back of the second sheet blank; truth receives the words drawn.
    std::vector<fs::path> writeSheets(std::vector<std::string>* truth = nullptr)
    {
        std::vector<fs::path> pages;
        for (unsigned side = 1; side <= 6; ++side) {
            pages.push_back(m_pages / ("~KF7Q2XI00" + std::to_string(side) + ".png"));
            // Sheet 1 is sides 1 and 2, sheet 2 is sides 3 and 4, so side 4 is the blank back and
            // adds no words to truth.
            const auto lines = writePageFile(pages.back(), PageFormat::Png, ColourMode::Grey, {50 + side}, side == 4, kPageHeight);
            // The drawn lines come back grouped by page, and a PNG holds a single page, so front()
            // has the lines of this side.
            if (truth)
                for (const auto& line : lines.front())
                    for (auto& word : wordsOf(line)) truth->push_back(word);
        }
        return pages;
    }
    // A set does not depend on the order in which the directory is read, so listings taken before
    // and after a batch can be compared as they are.
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(m_pages)) names.insert(e.path().filename().string());
        return names;
    }
    // The OCR settings file that the bridges load when their engine starts.
    static void writeEngineSettings(const std::string& lines)
    {
        ComPtr<IKeyfoldGlobalSettings> global;
        ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldGlobalSettings, nullptr, CLSCTX_ALL, IKeyfoldGlobalSettings::iid,
                                   global.putVoid()), S_OK);
        BSTR file;
        // The path is asked of the settings component instead of being built here, so the test
        // writes the very file that component names.
        ASSERT_EQ(global->GetOCRConfigurationFile(&file), S_OK);
        // Callers pass only the key lines, each ended by a newline; the section header is put in
        // front here.
        kf::testing::writeTestFile(file, "[Settings]\n" + lines);
    }

    kf::testing::TempRoot m_root;
    fs::path m_pages;
};

TEST_F(ConversionOcr, AnswersTheBestEngineAndNoneWithoutSdkFolders)
{
    DWORD mask = 0;
    BSTR name;
    ASSERT_EQ(create()->GetEngineCapabilities(&mask, &name), S_OK);
    EXPECT_EQ(mask, 0xFF1u | kOcrEngineSearchablePdfA) << "the SDK engine writes PDF/A";
    EXPECT_EQ(name, "OmniPage 16 Capture SDK") << "priority 1620 over the 15 SDK's 1000";

    // The folder exists but holds no SDK, so both bridges stay registered while neither has an
    // engine to offer.
    const fs::path empty = m_root.path() / "no-sdk";
    fs::create_directories(empty);
    ::setenv("KF_TEST_INSTALL_FOLDER", empty.c_str(), 1);
    auto conversion = create();
    // name gets a marker text and mask still holds the first answer, so the checks below show that
    // the call itself resets both.
    name = "not cleared";
    ASSERT_EQ(conversion->GetEngineCapabilities(&mask, &name), S_OK);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(name, "");
    // OpenBatch refuses by itself; the caller does not have to wait for a first page to fail.
    EXPECT_EQ(conversion->OpenBatch(kOcrText | KFTRANSFER_MPAGE, nullptr, kProgressMessage, 0), CONVERSION_E_FORMATUNAVAILABLE);
    EXPECT_EQ(conversion->ShowFormatOptions(nullptr, KFTRANSFER_TXT), CONVERSION_E_FORMATUNAVAILABLE);
}

TEST_F(ConversionOcr, OneDocumentOfSixSidesHasTesseractsTextPerPage)
{
    const auto pages = writeSheets();
    auto conversion = create();
    ASSERT_EQ(conversion->OpenBatch(kOcrText | KFTRANSFER_MPAGE, nullptr, kProgressMessage, 0), S_OK);
    const fs::path document = fs::path(pages.front()).replace_extension(".txt");
    for (const auto& page : pages) {
        BSTR output;
        ASSERT_EQ(conversion->ConvertPage(page.string(), &output), S_OK);
        // The path is that of the first page's document for each of the six pages, and it is
        // already reported while the batch is open.
        EXPECT_EQ(output, document.string());
    }
    ASSERT_EQ(conversion->CloseBatch(), S_OK);
    const std::string text = kf::core::readFile(document);
    std::vector<std::string> got;
    std::size_t start = 0;
    // A form feed stands between pages, not after each: six pages have five of them, and the piece
    // behind the last one is added after the loop. A trailing form feed would make seven pieces
    // and fail the count.
    for (std::size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1) got.push_back(text.substr(start, ff - start));
    got.push_back(text.substr(start));
    ASSERT_EQ(got.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].filename().string());
        const auto expected = tesseractPages(pages[i], m_root.path() / ("cli" + std::to_string(i)));
        // Tesseract may report no page for the blank fourth side. The document must still have an
        // empty piece there, or the sides after it would be compared with the wrong page.
        EXPECT_EQ(got[i], expected.empty() ? std::string() : expected.front());
    }
    EXPECT_EQ(files().size(), pages.size() + 1) << "the pages and the document, no work file";
}

TEST_F(ConversionOcr, EveryTextFormatHasItsDocumentAndEachPageIsOneWithoutMultiPage)
{
    const auto pages = writeSheets();
    // Sides 1 and 2 both carry text; the check further down takes the first word of each page and
    // so needs one.
    const std::vector<fs::path> two(pages.begin(), pages.begin() + 2);
    struct Case { const char* why; DWORD format; const char* extension; };
    const Case cases[] = {
        {"RTF", KFTRANSFER_RTF, ".rtf"}, {"Word", KFTRANSFER_DOC, ".doc"}, {"CSV", KFTRANSFER_CSV, ".csv"},
        {"Excel", KFTRANSFER_XLS, ".xls"}, {"HTML", KFTRANSFER_HTML, ".htm"}, {"text PDF", KFTRANSFER_IPDF, ".pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto conversion = create();
        ASSERT_EQ(conversion->OpenBatch(KFTRANSFER_OCR | c.format, nullptr, kProgressMessage, 0), S_OK);
        std::vector<std::string> outputs;
        for (const auto& page : two) {
            BSTR output;
            ASSERT_EQ(conversion->ConvertPage(page.string(), &output), S_OK);
            EXPECT_EQ(output, fs::path(page).replace_extension(c.extension).string()) << "each page is a document";
            // The paths are kept because the documents are read only after the batch has closed.
            outputs.push_back(output);
        }
        ASSERT_EQ(conversion->CloseBatch(), S_OK);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            std::string bytes = kf::core::readFile(outputs[i]);
            // Text inside a PDF is not stored as plain bytes to search, so the word is looked for
            // in what pdftotext extracts.
            if (fs::path(outputs[i]).extension() == ".pdf") {
                const auto text = kf::image::testing::runTool({"pdftotext", outputs[i], "-"});
                ASSERT_EQ(text.exitCode, 0) << text.output;
                bytes = text.output;
                const auto fonts = kf::image::testing::runTool({"pdffonts", outputs[i]});
                EXPECT_NE(fonts.output.find("DejaVuSans"), std::string::npos) << fonts.output;
                // pdffonts prints yes or no in padded columns, so a font that is not embedded
                // shows as "no" followed by two spaces.
                EXPECT_EQ(fonts.output.find(" no  "), std::string::npos) << "every font embedded: " << fonts.output;
            }
            const auto expected = tesseractPages(two[i], m_root.path() / "cli");
            ASSERT_FALSE(expected.empty());
            // One recognised word shows that the text arrived. The whole text is not compared,
            // because markup or cell separators can stand between words.
            const auto firstWord = wordsOf(expected.front()).front();
            EXPECT_NE(bytes.find(firstWord), std::string::npos) << outputs[i] << " lacks " << firstWord;
            fs::remove(outputs[i]);
        }
    }
    EXPECT_EQ(files().size(), pages.size());
}

// A window on the test's thread that cancels at the first percent report of the second page.
struct CancellingWindow {
    // Initialised before window, whose callback reads it. The callback also holds this object's
    // address, so the window must stay with the object that made it.
    LPARAM page = 0;
    HWND window = kf::msg::createWindow([this](HWND, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
        if (message != kProgressMessage) return 0;
        // A message with w = 1 brings the page number in l; w = 2 is a percent report, and
        // answering it with 1 cancels. Reports for page 1 get 0, and the first one for page 2 gets
        // 1.
        if (w == 1) page = l;
        return w == 2 && page >= 2 ? 1 : 0;
    });
    ~CancellingWindow() { DestroyWindow(window); }
};

TEST_F(ConversionOcr, FaultsPublishNothingLeaveNoWorkFileAndKeepThePages)
{
    const auto pages = writeSheets();
    const auto before = files();
    {
        SCOPED_TRACE("a cancel from the owner window");
        // Declared before the component and so destroyed after it: the window still exists while
        // the component is released.
        CancellingWindow owner;
        auto conversion = create();
        ASSERT_EQ(conversion->OpenBatch(kOcrText | KFTRANSFER_MPAGE, owner.window, kProgressMessage, 0), S_OK);
        BSTR output;
        ASSERT_EQ(conversion->ConvertPage(pages[0].string(), &output), S_OK);
        // pages[2] is the third side but the second page of this batch, the one at which the
        // window cancels.
        EXPECT_NE(conversion->ConvertPage(pages[2].string(), &output), S_OK);
        EXPECT_EQ(conversion->CloseBatch(), E_UNEXPECTED) << "the cancelled document fails the batch";
        EXPECT_EQ(files(), before);
    }
    {
        SCOPED_TRACE("a page hanging past a short limit");
        // The hanging page never ends; its limit is short to keep the test short.
        writeEngineSettings("Kernel.PageTimeLimit=8000\nKernel.PageTimeLimitGrace=500\n");
        const fs::path script = m_root.path() / "faults";
        // The script makes the second page hang, so the batch has one page before the hang and one
        // after it.
        kf::testing::writeTestFile(script, "hang 2\n");
        ::setenv("KF_OCRSDK_FAULTS", script.c_str(), 1);
        auto conversion = create();
        ASSERT_EQ(conversion->OpenBatch(kOcrText | KFTRANSFER_MPAGE, nullptr, kProgressMessage, 0), S_OK);
        for (std::size_t i = 0; i < 3; ++i) {
            BSTR output;
            // The result is left unchecked because the test does not fix which call reports the
            // hang; the failure is demanded of CloseBatch.
            conversion->ConvertPage(pages[i].string(), &output);
        }
        EXPECT_NE(conversion->CloseBatch(), S_OK);
        EXPECT_EQ(files(), before);
    }
    {
        SCOPED_TRACE("the next document once the hang has passed");
        // The engine keeps its settings while it is loaded, for the later tests of this process as well: the
        // short limit goes, and a normal page has a limit far above what a page takes on a loaded machine.
        writeEngineSettings("Kernel.PageTimeLimit=600000\nKernel.PageTimeLimitGrace=5000\n");
        ::unsetenv("KF_OCRSDK_FAULTS");
        auto conversion = create();
        ASSERT_EQ(conversion->OpenBatch(kOcrText | KFTRANSFER_MPAGE, nullptr, kProgressMessage, 0), S_OK);
        BSTR output;
        // A single good page is enough to show that neither the cancel nor the hang carries over
        // into a new batch.
        ASSERT_EQ(conversion->ConvertPage(pages[0].string(), &output), S_OK);
        ASSERT_EQ(conversion->CloseBatch(), S_OK);
        EXPECT_FALSE(wordsOf(kf::core::readFile(output)).empty());
        fs::remove(output);
        EXPECT_EQ(files(), before);
    }
}

TEST_F(ConversionOcr, ReleasedWithoutClosingStillCompletesTheDocument)
{
    const auto pages = writeSheets();
    // Declared outside the block because the path is needed after the block's end has released the
    // component with its batch still open.
    BSTR output;
    {
        auto conversion = create();
        ASSERT_EQ(conversion->OpenBatch(kOcrText | KFTRANSFER_MPAGE, nullptr, kProgressMessage, 0), S_OK);
        ASSERT_EQ(conversion->ConvertPage(pages[0].string(), &output), S_OK);
        ASSERT_EQ(conversion->ConvertPage(pages[1].string(), &output), S_OK);
    }
    const std::string text = kf::core::readFile(output);
    // A form feed separates pages, so one of them means two pages.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 1) << "both pages";
    EXPECT_EQ(files().size(), pages.size() + 1) << "the document, no work file";
}

TEST_F(ConversionOcr, ADamagedPageFailsAloneAndTheOtherPagesMakeTheDocument)
{
    const auto pages = writeSheets();
    // The sheets use the numbers 001 to 006, so 009 does not overwrite a good page.
    const fs::path damaged = m_pages / "~KF7Q2XI009.png";
    const std::string png = kf::core::readFile(pages[1]);
    // The first third of a good PNG keeps the signature and header, but its image data breaks off.
    kf::testing::writeTestFile(damaged, png.substr(0, png.size() / 3));
    auto conversion = create();
    ASSERT_EQ(conversion->OpenBatch(kOcrText | KFTRANSFER_MPAGE, nullptr, kProgressMessage, 0), S_OK);
    BSTR output;
    ASSERT_EQ(conversion->ConvertPage(pages[0].string(), &output), S_OK);
    // The damaged page comes between two good ones, so the next call shows that the open document
    // still takes pages after a failure.
    EXPECT_NE(conversion->ConvertPage(damaged.string(), &output), S_OK);
    ASSERT_EQ(conversion->ConvertPage(pages[1].string(), &output), S_OK);
    ASSERT_EQ(conversion->CloseBatch(), S_OK);
    // output was last set by the successful call for pages[1], so the path does not come from the
    // failed one.
    const std::string text = kf::core::readFile(output);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 1) << "two pages";
    EXPECT_TRUE(fs::exists(damaged)) << "page files stay";
}

TEST_F(ConversionOcr, SearchablePdfHoldsEverySideOverItsWordsAndPdfAPassesItsChecks)
{
    std::vector<std::string> truth;
    const auto pages = writeSheets(&truth);
    // truth holds the words that were drawn, not tesseract's reading of them, so recognition
    // errors count and the comparison below needs a tolerance.
    std::sort(truth.begin(), truth.end());
    const auto before = files();
    struct Case { const char* why; DWORD transfer; bool isPdfA; };
    // PDF/A can be asked for in two ways, by adding the KFTRANSFER_PDF bits or by the batch flag,
    // and both have to pass the same checker.
    const Case cases[] = {
        {"searchable PDF", KFTRANSFER_OCR | KFTRANSFER_MPAGE | KFTRANSFER_SPDF, false},
        {"with the PDF bits: PDF/A-1b", KFTRANSFER_OCR | KFTRANSFER_MPAGE | KFTRANSFER_SPDF | KFTRANSFER_PDF, true},
        {"the event's PDF/A request: PDF/A-1b", kBatchPdfA | KFTRANSFER_OCR | KFTRANSFER_MPAGE | KFTRANSFER_SPDF, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto conversion = create();
        ASSERT_EQ(conversion->OpenBatch(c.transfer, nullptr, kProgressMessage, 0), S_OK);
        const fs::path document = fs::path(pages.front()).replace_extension(".pdf");
        for (const auto& page : pages) {
            BSTR output;
            ASSERT_EQ(conversion->ConvertPage(page.string(), &output), S_OK);
            EXPECT_EQ(output, document.string());
        }
        ASSERT_EQ(conversion->CloseBatch(), S_OK);
        // A reader orders the invisible words by their places, so they are compared sorted.
        const auto text = kf::image::testing::runTool({"pdftotext", document.string(), "-"});
        ASSERT_EQ(text.exitCode, 0) << text.output;
        auto words = wordsOf(text.output);
        std::sort(words.begin(), words.end());
        // The ratio is twice the matches over the words of both lists: with 100 words in each and
        // 95 matching it is 190 / 200 = 0.95, which still passes.
        EXPECT_GE(wordRatio(truth, words), kMinWordRatio);
        const auto images = pdfImages(document);
        ASSERT_EQ(images.size(), pages.size()) << "one picture per side, the blank one too";
        for (std::size_t p = 0; p < images.size(); ++p) {
            // Picture p has to lie on page p + 1, so a side that is doubled, left out or out of
            // order fails even if the count is right.
            EXPECT_EQ(images[p].page, static_cast<int>(p + 1));
            EXPECT_EQ(images[p].colour, "gray") << "grey sides stay grey";
            EXPECT_EQ(images[p].components, 1);
        }
        const auto fonts = pdfFonts(document);
        ASSERT_EQ(fonts.size(), 1u);
        EXPECT_TRUE(fonts[0].isEmbedded) << fonts[0].name;
        // qpdf exits with 2 for errors and 3 for warnings alone, so 0 demands a file with neither.
        const auto check = kf::image::testing::runTool({"qpdf", "--check", document.string()});
        EXPECT_EQ(check.exitCode, 0) << check.output;
        if (c.isPdfA) {
            const auto pdfa = kf::image::testing::runTool({"/usr/bin/python3", KF_PDFA_CHECK, document.string()});
            EXPECT_EQ(pdfa.exitCode, 0) << pdfa.output;
        }
        // The next case expects the same document name, so it has to be free again.
        fs::remove(document);
        EXPECT_EQ(files(), before) << "no work file left";
    }
}

TEST_F(ConversionOcr, AnEngineAbortEndsItsProcessWithoutADocumentAndKeepsThePages)
{
    const auto pages = writeSheets();
    // The contents are kept, not just the names, so that a page which was rewritten or cut short
    // would be noticed.
    std::map<fs::path, std::string> pageBytes;
    for (const auto& page : pages) pageBytes[page] = kf::core::readFile(page);
    const fs::path script = m_root.path() / "faults";
    kf::testing::writeTestFile(script, "abort 2\n");
    ::setenv("KF_OCRSDK_FAULTS", script.c_str(), 1);
    // A batch of three sides in a process of its own, whose engine ends it at the second side.
    std::vector<std::string> arguments{KF_OCR_BATCH_CHILD};
    for (std::size_t i = 0; i < 3; ++i) arguments.push_back(pages[i].string());
    // A process ended by a signal is reported as 128 plus the signal number, which for SIGABRT is
    // 128 + 6 = 134 on Linux.
    ASSERT_EQ(kf::testing::runProgram(arguments), 128 + SIGABRT) << "the engine ended the process";
    for (const auto& [page, bytes] : pageBytes) EXPECT_EQ(kf::core::readFile(page), bytes) << page << " stays as it was";
    // What the ended process had begun stays behind, but empty: the name it claimed for the document, the
    // bridge's hidden work file and the engine's document file. None holds a document.
    for (const auto& entry : fs::directory_iterator(m_pages)) {
        // The map's keys and the iterator's entries are both m_pages joined with a file name, so
        // the pages are found by their path and only the other files are measured.
        if (pageBytes.count(entry.path())) continue;
        EXPECT_EQ(fs::file_size(entry.path()), 0u) << entry.path().filename() << " holds nothing";
    }
}

} // namespace
