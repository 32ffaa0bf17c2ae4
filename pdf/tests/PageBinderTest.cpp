// The PageBinder module as its clients use it: registered with kfregsvr under a fresh KEYFOLD_ROOT and
// created through the class table by class id and both ProgIDs, also inside an outer object.
#include "pdf/IPageBinderConverter.h"
#include "pdf/tests/PdfTesting.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace kf::pdf::testing;

class PageBinderTest : public kf::com::testing::LeakCheckedTest {
protected:
    void SetUp() override
    {
        const ToolRun registered = runTool({KF_REGSVR, KF_PAGEBINDER_MODULE});
        ASSERT_EQ(registered.status, 0) << registered.output;
        m_folder = kf::core::folderPath(kf::core::Folder::Temp).parent_path() / "documents";
        fs::create_directories(m_folder);
    }

    // The "~PD" files in the private temp folder.
    static std::vector<std::string> imageStores()
    {
        std::vector<std::string> stores;
        for (const auto& name : filesIn(kf::core::ensureFolder(kf::core::Folder::Temp)))
            if (name.starts_with("~PD")) stores.push_back(name);
        return stores;
    }

    fs::path m_folder;
};

TEST_F(PageBinderTest, CreatedByClassIdAndBothProgIdsItSavesAValidDocument)
{
    for (const char* progId : {"Tarvik.PDF.Converter", "Tarvik.PDF.Converter.1"}) {
        SCOPED_TRACE(progId);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_PDFConverter);
        ComPtr<IPageBinderConverter> byProgId;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IPageBinderConverter::iid, byProgId.putVoid()), S_OK);
        EXPECT_EQ(byProgId->SetAuthor("someone"), S_OK);
    }
    ComPtr<IPageBinderConverter> converter;
    ASSERT_EQ(CoCreateInstance(CLSID_PDFConverter, nullptr, CLSCTX_ALL, IPageBinderConverter::iid,
                               converter.putVoid()), S_OK);
    const fs::path target = m_folder / "titled.pdf";
    EXPECT_EQ(converter->SaveDocument(target.string()), E_INVALIDARG) << "no document before any other call";
    EXPECT_FALSE(fs::exists(target));

    EXPECT_EQ(converter->SetTitle("Quarterly report"), S_OK);
    EXPECT_EQ(converter->SetTitle("bad \xC3("), E_INVALIDARG);
    EXPECT_EQ(converter->SetKeywords("scan, invoice"), S_OK);
    EXPECT_EQ(converter->SetOptions({PDFCOMPAT_A, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_LOW}), S_OK);
    ASSERT_EQ(converter->SaveDocument(target.string()), S_OK);
    EXPECT_TRUE(passesPdfaCheck(target));
    const std::string bytes = kf::core::readFile(target);
    EXPECT_NE(bytes.find("/Title(Quarterly report)"), std::string::npos) << "the refused title left the old one";
    EXPECT_NE(bytes.find("/Keywords(scan, invoice)"), std::string::npos);
    EXPECT_NE(bytes.find("/Type/Pages/Count 0/MediaBox[0 0 0 0]/Kids[]"), std::string::npos);
    EXPECT_EQ(converter->SaveDocument(target.string()), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
}

// An outer object of the test program that aggregates the converter.
class COuter final : public kf::com::ComObject<COuter, IUnknown> {
public:
    HRESULT aggregate()
    {
        return CoCreateInstance(CLSID_PDFConverter, controllingUnknown(), CLSCTX_INPROC_SERVER, IUnknown::iid,
                                m_inner.putVoid());
    }

private:
    HRESULT queryOtherInterface(const IID& iid, void** object) override
    {
        return m_inner ? m_inner->QueryInterface(iid, object) : E_NOINTERFACE;
    }
    ComPtr<IUnknown> m_inner;
};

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
        EXPECT_EQ(identity.get(), outerIdentity.get()) << "the converter answers for its outer object";

        EXPECT_TRUE(imageStores().empty());
        EXPECT_EQ(converter->AddImage((m_folder / "page.bmp").string()), E_NOTIMPL);
        EXPECT_EQ(imageStores().size(), 1u) << "the first AddImage makes the image store";
        EXPECT_EQ(converter->AddImage((m_folder / "page.bmp").string()), E_NOTIMPL);
        EXPECT_EQ(imageStores().size(), 1u);
        ASSERT_EQ(converter->SaveDocument((m_folder / "empty.pdf").string()), S_OK);
        EXPECT_TRUE(passesQpdfCheck(m_folder / "empty.pdf"));
    }
    EXPECT_TRUE(imageStores().empty()) << "the store goes with the last release";
}

} // namespace
