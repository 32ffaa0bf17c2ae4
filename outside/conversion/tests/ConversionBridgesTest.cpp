// OCR output of the conversion component through the bridges of other processes, with the SDK bridges
// unregistered: RecogBridge14 over the OmniPage stand-in and RecogHost92 (through its IOCRConversionEx)
// over the DeskLink OCR stand-in, both on the test bus. The job's pages stay the job's.
#include "interfaces/IKFConversion.h"
#include "interfaces/IOCRConversion.h"
#include "interfaces/KeyfoldRecords.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;
using kf::devicekit::ColourMode;

// Runs the conversion component against one of two OCR engines, picked by the Engine parameter of
// the test instance. The fixture registers the component and the programs of that engine; a test
// then creates the component, opens a batch, converts pages in order and closes the batch before
// it reads the document. Pages and documents share the folder m_pages, so its listing shows the
// result as well as leftovers. Scratch copies, the log and tesseract's results go to the root
// above it, outside that listing. Two of the tests hold for one engine only and skip for the
// other.
constexpr DWORD kProgressMessage = 0x40C;
constexpr int kPageHeight = 900;

enum class Engine { OmniPage14, DeskLink };

class ConversionBridges : public ::testing::TestWithParam<Engine> {
protected:
    // A skip or a failed assertion in here also keeps the test body from running, so a body can
    // rely on the registrations and on m_pages.
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ASSERT_EQ(kf::com::runRegistrar({KF_CONVERSION_MODULE}), 0);
        if (GetParam() == Engine::OmniPage14) {
            ASSERT_EQ(kf::com::runRegistrar({KF_RECOGBRIDGE14}), 0);
            ASSERT_EQ(kf::testing::runProgram({KF_OMNIPAGE_STANDIN, "-RegServer"}), 0);
        } else {
            ASSERT_EQ(kf::testing::runProgram({KF_RECOGHOST92, "-RegServer"}), 0);
            // The DeskLink side needs this registry value as well as the registration: OcrPath
            // points at the program that does the recognition.
            kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\RuriDidi\\PersistentData\\OCRVendor\\SSOCR")
                .writeString("OcrPath", KF_DESKLINKOCR);
        }
        m_pages = m_root.path() / "pages";
        fs::create_directories(m_pages);
    }

    static ComPtr<IKFConversion> create()
    {
        ComPtr<IKFConversion> conversion;
        // gtest's ASSERT macros return without a value, so a function with a result has to use
        // EXPECT; a failed creation is recorded and the pointer is returned as it is.
        EXPECT_EQ(CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid, conversion.putVoid()), S_OK);
        return conversion;
    }
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        // The iterator passes over only "." and "..", so a work file with a hidden name would show
        // up in the comparison too.
        for (const auto& e : fs::directory_iterator(m_pages)) names.insert(e.path().filename().string());
        return names;
    }

    kf::testing::TempRoot m_root;
    // Declared after m_root and so destroyed before it: its destructor runs while the temporary
    // root still exists.
    kf::testing::EndLaunchedServersOnExit m_endServers;
    fs::path m_pages;
};

TEST_P(ConversionBridges, EveryFormatOfTheEngineIsWrittenAndThePagesStay)
{
    DWORD mask = 0;
    BSTR name;
    // This component lives only until the end of the statement; the batches below create their
    // own.
    ASSERT_EQ(create()->GetEngineCapabilities(&mask, &name), S_OK);
    EXPECT_EQ(name, GetParam() == Engine::OmniPage14 ? "OmniPage Pro 14.0" : "DeskLink 9.2 OCR");

    std::vector<fs::path> pages;
    for (unsigned side = 1; side <= 2; ++side) {
        pages.push_back(m_pages / ("page" + std::to_string(side) + ".bmp"));
        writePageFile(pages.back(), PageFormat::Bmp, ColourMode::Bitonal, {70 + side}, false, kPageHeight);
    }
    // why labels the case in a failure message, and marker is text that has to occur somewhere in
    // the finished document.
    struct Case {
        const char* why;
        DWORD format;
        const char* extension;
        const char* marker;
    };
    const Case cases[] = {
        {"text", KFTRANSFER_TXT, ".txt", ""},
        {"RTF", KFTRANSFER_RTF, ".rtf", "{\\rtf"},
        {"Excel", KFTRANSFER_XLS, ".xls", ""},
        {"HTML", KFTRANSFER_HTML, ".htm", "<html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto conversion = create();
        // With KFTRANSFER_MPAGE both pages go into one document, which takes the name of the
        // first: page1.bmp and page2.bmp give page1.rtf in the RTF case.
        ASSERT_EQ(conversion->OpenBatch(KFTRANSFER_OCR | KFTRANSFER_MPAGE | c.format, nullptr, kProgressMessage, 0), S_OK);
        BSTR output;
        for (const auto& page : pages) ASSERT_EQ(conversion->ConvertPage(page.string(), &output), S_OK);
        // The file is read only after the close, because a multi-page document stays open for
        // further pages until then.
        ASSERT_EQ(conversion->CloseBatch(), S_OK);
        const fs::path document = fs::path(pages.front()).replace_extension(c.extension);
        const std::string bytes = kf::core::readFile(document);
        EXPECT_FALSE(bytes.empty());
        EXPECT_NE(bytes.find(c.marker), std::string::npos);
        // Plain text can be compared word for word. The expected words are gathered in page order,
        // so swapped or missing pages fail as well as wrong words.
        if (c.format == KFTRANSFER_TXT) {
            std::vector<std::string> expected;
            for (std::size_t i = 0; i < pages.size(); ++i) {
                const fs::path copy = m_root.path() / pages[i].filename();
                fs::copy_file(pages[i], copy, fs::copy_options::overwrite_existing);
                for (const auto& text : tesseractPages(copy, m_root.path() / ("cli" + std::to_string(i))))
                    for (auto& word : wordsOf(text)) expected.push_back(word);
            }
            EXPECT_EQ(wordsOf(bytes), expected);
        }
        EXPECT_EQ(files(), (std::set<std::string>{"page1.bmp", "page2.bmp", document.filename().string()}))
            << "the job's pages stay, and no work file is left";
        // The listing for the next case allows the two pages and that case's own document, so this
        // one has to go first.
        fs::remove(document);
    }
    // A second document of the same batch gets the host afresh.
    auto conversion = create();
    // Without KFTRANSFER_MPAGE the second page starts a document of its own, so one batch writes
    // page1.txt and page2.txt.
    ASSERT_EQ(conversion->OpenBatch(KFTRANSFER_OCR | KFTRANSFER_TXT, nullptr, kProgressMessage, 0), S_OK);
    for (const auto& page : pages) {
        BSTR output;
        ASSERT_EQ(conversion->ConvertPage(page.string(), &output), S_OK);
        EXPECT_EQ(output, fs::path(page).replace_extension(".txt").string());
    }
    ASSERT_EQ(conversion->CloseBatch(), S_OK);
    // Two pages and two text files.
    EXPECT_EQ(files().size(), 4u);
}

TEST_P(ConversionBridges, AFormatTheEngineCannotWriteIsUnavailable)
{
    if (GetParam() != Engine::DeskLink) GTEST_SKIP() << "the OmniPage bridges write every text format";
    auto conversion = create();
    // The refusal comes from OpenBatch, before a page has been handed over.
    EXPECT_EQ(conversion->OpenBatch(KFTRANSFER_OCR | KFTRANSFER_DOC, nullptr, kProgressMessage, 0), CONVERSION_E_FORMATUNAVAILABLE);
}

TEST_P(ConversionBridges, TheEventsPdfARequestGivesAPlainSearchablePdfAndTheLogSaysSo)
{
    if (GetParam() != Engine::OmniPage14) GTEST_SKIP() << "DeskLink writes no searchable PDF";
    DWORD mask = 0;
    BSTR name;
    ASSERT_EQ(create()->GetEngineCapabilities(&mask, &name), S_OK);
    EXPECT_EQ(mask & kOcrEngineSearchablePdfA, 0u) << "the page is told before the scan";

    const fs::path log = m_root.path() / "conversion.log";
    kf::core::configureLogFile({.path = log});
    const fs::path page = m_pages / "page1.bmp";
    writePageFile(page, PageFormat::Bmp, ColourMode::Bitonal, {81}, false, kPageHeight);
    auto conversion = create();
    // 0x40000000 is the batch's PDF/A flag, the same bit as kPdfAFlag in PdfSink.cpp.
    ASSERT_EQ(conversion->OpenBatch(0x40000000 | KFTRANSFER_OCR | KFTRANSFER_MPAGE | KFTRANSFER_SPDF, nullptr, kProgressMessage, 0), S_OK);
    BSTR output;
    ASSERT_EQ(conversion->ConvertPage(page.string(), &output), S_OK);
    ASSERT_EQ(conversion->CloseBatch(), S_OK);
    // The default log settings come back before the file is read and before the fixture removes
    // the root that holds it.
    kf::core::configureLogFile({});
    const std::string pdf = kf::core::readFile(fs::path(page).replace_extension(".pdf"));
    // rfind with position 0 can match only at the very start, so a result of 0 means that the file
    // begins with the PDF signature.
    ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u) << "a searchable PDF is written";
    // pdfaid:part is the metadata property by which a PDF declares itself PDF/A.
    EXPECT_EQ(pdf.find("pdfaid:part"), std::string::npos) << "it claims no PDF/A";
    const std::string logged = fs::exists(log) ? kf::core::readFile(log) : std::string();
    EXPECT_NE(logged.find("PDF/A was asked for, but OmniPage Pro 14.0 writes no PDF/A: the searchable PDF is a plain PDF"), std::string::npos)
        << logged;
}

// The name generator makes the instances end in /OmniPage14 and /DeskLink instead of /0 and /1,
// which helps when one engine is filtered or fails.
INSTANTIATE_TEST_SUITE_P(Engines, ConversionBridges, ::testing::Values(Engine::OmniPage14, Engine::DeskLink),
                         [](const auto& info) { return info.param == Engine::OmniPage14 ? "OmniPage14" : "DeskLink"; });

} // namespace
