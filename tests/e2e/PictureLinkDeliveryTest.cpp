// The image application link as a press reaches it: the real LinkBroker program on the test's private bus
// loads the PictureLink module through the class table, finds the desktop's image application by its
// desktop entry, and a transfer starts that application's program with the job's files.
#include "links/applications/tests/ImageDesktop.h"
#include "links/framework/tests/BrokerDelivery.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

class PictureLinkDelivery : public kf::link::testing::BrokerDeliveryTest {
protected:
    PictureLinkDelivery() : BrokerDeliveryTest(KF_PICTURE_LINK_MODULE) {}
};

TEST_F(PictureLinkDelivery, TheBrokerHandsThePressesFilesToTheDetectedApplicationInOneStart)
{
    // The broker program inherits this desktop when it is started; its widgets draw offscreen.
    kf::applications::testing::ImageDesktop desktop(root.path());
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path entry = desktop.writeEntry("gimp.desktop", desktop.applicationLines("GNU Image Manipulation Program", "%U"));
    connectBroker();
    if (HasFatalFailure()) return;

    const fs::path work = root.path() / "scans";
    const std::string first = (work / "scan 1.jpg").string(), second = (work / "scan,2.png").string();
    kf::testing::writeTestFile(first, "first page");
    kf::testing::writeTestFile(second, "second page");
    LONG list = 0;
    ASSERT_EQ(broker->StartDocumentList(&list), S_OK);
    ASSERT_EQ(broker->AddDocument2List(first, list), S_OK);
    ASSERT_EQ(broker->AddDocument2List(second, list), S_OK);
    ASSERT_EQ(broker->InvokeLink("{E23F42FF-F9AD-4E18-B055-1CE57681F592}{GIMP}", 0, ""), S_OK);

    const auto starts = desktop.waitForStarts(1, 30000);
    ASSERT_EQ(starts.size(), 1u) << "the application was started once";
    EXPECT_EQ(starts.front(), (std::vector<std::string>{desktop.program().string(), first, second}));

    const auto record = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Simple Images\\GIMP");
    ASSERT_TRUE(record) << "detection in the broker wrote the record";
    EXPECT_EQ(record->readString("ExecutablePath"), entry.string());
    EXPECT_EQ(record->readDword("SupportStacks"), 1u);
    EXPECT_EQ(kf::core::readFile(first), "first page") << "the documents stay where they are";
    broker.reset();
}

} // namespace
