// Opening a job's documents as a scan job hands them over: the real LinkBroker program on the test's
// private bus loads the open-documents link through the class table, and the link starts the desktop's
// default program of each document, a fake that records its arguments. The broker inherits the test's
// private desktop (its XDG folders).
#include "links/framework/tests/BrokerDelivery.h"
#include "links/viewer/testing/ViewerDesktop.h"
#include "platform/core/Text.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kSignature = "{A8618ADF-3479-40BD-89F8-BC0AD54A03AE}{Open Scanned Document(s)}";

class OpenDocumentsDelivery : public kf::link::testing::BrokerDeliveryTest {
protected:
    OpenDocumentsDelivery() : BrokerDeliveryTest(KF_VIEWER_LINK) {}
};

TEST_F(OpenDocumentsDelivery, EachDocumentOpensWithItsDefaultProgramAndTheJobLogCountsBoth)
{
    kf::viewer::testing::ViewerDesktop desktop(root.path());
    ASSERT_EQ(desktop.addEntry("recorder.desktop", "Exec=" + desktop.recorder().string() + " %f\nMimeType=application/pdf;image/jpeg;\n"), "");
    desktop.setDefaults({{"application/pdf", "recorder.desktop"}, {"image/jpeg", "recorder.desktop"}});
    const std::string pdf = desktop.document("page one, front.pdf", "%PDF-1.4\n").string();
    const std::string jpeg = desktop.document("page 2.jpg", "\xFF\xD8\xFF\xE0").string();

    ASSERT_NO_FATAL_FAILURE(connectBroker());
    std::string signature;
    LONG position = 0, session = 0;
    ASSERT_EQ(broker->GetFirstLinkPosition(&position, &session), S_OK);
    do {
        BSTR name;
        if (broker->get_LinkName(&name) == S_OK && name == "Open Scanned Document(s)") {
            ASSERT_EQ(broker->get_LinkSignature(&signature), S_OK);
        }
    } while (broker->GetNextLinkPosition(&position, session) == S_OK);
    EXPECT_EQ(signature, kf::core::toUpper(kSignature)) << "the broker lists the link, its signature upper-cased";

    ASSERT_NO_FATAL_FAILURE(invoke(kSignature, kf::link::testing::uniqueProfileName(), {pdf, jpeg}));
    EXPECT_EQ(desktop.recordedStarts(2), (std::vector<std::string>{jpeg, pdf})) << "one start per document, sorted";
    const std::string log = kf::link::testing::waitForAgentLog("Open Scanned Document(s)");
    for (const auto& document : {pdf, jpeg})
        EXPECT_NE(log.find("Successfully opened the scanned document '" + document + "'."), std::string::npos) << log;
    EXPECT_TRUE(kf::link::testing::agentResult(log).starts_with("True,2,")) << log;
    broker.reset();
}

} // namespace
