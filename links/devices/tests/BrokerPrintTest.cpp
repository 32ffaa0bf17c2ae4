// A print delivery as the scan process makes it: the real LinkBroker program on the test's private bus
// loads the Devices module through the class table and prints on the private cupsd.
#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/ImageFile.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/print/testing/PrivateCups.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

void writePicture(const fs::path& file, std::uint8_t grey)
{
    kf::image::Bitmap bitmap(170, 220, 8);
    bitmap.setResolution(20, 20);
    for (int y = 0; y < bitmap.height(); ++y) std::fill_n(bitmap.row(y), bitmap.width(), grey);
    kf::image::writeImage(file, bitmap);
}

// The real link broker, registered with the printer and fax links and started on the test's bus.
void startBroker(ComPtr<ILinkBroker>& broker)
{
    ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_DEVICES_MODULE}), 0);
    ASSERT_EQ(kf::testing::runProgram({KF_LINK_BROKER, "-RegServer"}), 0) << "LinkBroker -RegServer failed";
    kf::link::registerLinkBrokerRemoting();
    ASSERT_EQ(CoCreateInstance(CLSID_LinkBroker, nullptr, CLSCTX_LOCAL_SERVER, IID_ILinkBroker, broker.putVoid()), S_OK);
}

TEST(BrokerPrint, ThreeCollatedCopiesArriveAsSixPagesAndTheSourcesAreGone)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    // The broker program inherits this environment when it is started for the first call.
    kf::testing::usePrivateCups();
    if (!kf::testing::hasPdfOutput()) GTEST_SKIP() << "needs the cups_server fixture with PDF output (root)";
    kf::testing::TempRoot root;
    const kf::testing::EndLaunchedServersOnExit endBroker;
    ComPtr<ILinkBroker> broker;
    ASSERT_NO_FATAL_FAILURE(startBroker(broker));

    const fs::path work = root.path() / "work";
    fs::create_directories(work);
    writePicture(work / "page1.png", 0);     // black
    writePicture(work / "page2.png", 160);   // grey
    Key profile = Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*Print3*");
    profile.writeString("kfDevice_Copies", "3");
    profile.writeDword("kfDevice_CollateCopies", 1);
    profile.writeDword("kfDevice_Center2Page", 1);
    profile.writeDword("kfDevice_AutoRotate", 1);

    LONG list = 0;
    ASSERT_EQ(broker->StartDocumentList(&list), S_OK);
    ASSERT_EQ(broker->AddDocument2List((work / "page1.png").string(), list), S_OK);
    ASSERT_EQ(broker->AddDocument2List((work / "page2.png").string(), list), S_OK);
    ASSERT_EQ(broker->InvokeLink("{CD180244-936A-4A35-9192-4A6737EC9E16}{KF-PDF}", 1, "*Print3*"), S_OK);
    EXPECT_TRUE(fs::is_empty(work)) << "the sources are removed once the job is accepted";

    int status = -1;
    const std::string listing = kf::testing::programOutput({"lpstat", "-W", "all", "-o", "KF-PDF"}, &status);
    int newest = 0;
    const std::regex id("KF-PDF-([0-9]+)");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), id); it != std::sregex_iterator(); ++it)
        newest = std::max(newest, std::stoi((*it)[1]));
    const fs::path pdf = kf::testing::waitForPdf(newest);
    ASSERT_FALSE(pdf.empty()) << "no PDF for job " << newest << ": " << kf::testing::describeJob(newest);

    // Six pages, collated: black, grey, black, grey, black, grey (sampled at the page centre).
    const fs::path render = root.path() / "render";
    fs::create_directories(render);
    ASSERT_EQ(kf::testing::runProgram({"pdftoppm", "-r", "10", "-gray", "-png", pdf.string(), (render / "p").string()}), 0);
    std::vector<fs::path> pages;
    for (const auto& e : fs::directory_iterator(render)) pages.push_back(e.path());
    std::sort(pages.begin(), pages.end());
    ASSERT_EQ(pages.size(), 6u);
    std::string order;
    for (const auto& page : pages) {
        const kf::image::Bitmap bitmap = kf::image::readImage(page);
        const std::uint8_t* row = bitmap.row(bitmap.height() / 2);
        order += row[(bitmap.width() / 2) * bitmap.bitsPerPixel() / 8] < 80 ? '1' : '2';
    }
    EXPECT_EQ(order, "121212");
    broker.reset();
}

// The broker program without a display cannot ask for a fax's number: the call fails at once instead of
// waiting for a dialog nobody sees, nothing is sent and the page stays.
TEST(BrokerPrint, AFaxFromABrokerWithoutADisplayFailsAtOnceAndKeepsThePage)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    ASSERT_TRUE(kf::testing::usePrivateCups()) << "no server of the cups_server fixture at " << kf::testing::privateCupsFolder();
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    kf::testing::TempRoot root;
    const kf::testing::EndLaunchedServersOnExit endBroker;
    ComPtr<ILinkBroker> broker;
    ASSERT_NO_FATAL_FAILURE(startBroker(broker));

    const fs::path page = root.path() / "page.png";
    writePicture(page, 0);
    int status = -1;
    const std::string before = kf::testing::programOutput({"lpstat", "-W", "all", "-o", "Office-Fax"}, &status);
    LONG list = 0;
    ASSERT_EQ(broker->StartDocumentList(&list), S_OK);
    ASSERT_EQ(broker->AddDocument2List(page.string(), list), S_OK);
    EXPECT_EQ(broker->InvokeLink("{B6FA9859-A50C-4BAA-B8B0-238029ED144D}{Office-Fax}", 0, ""), E_FAIL);
    EXPECT_TRUE(fs::exists(page));
    EXPECT_EQ(kf::testing::programOutput({"lpstat", "-W", "all", "-o", "Office-Fax"}, &status), before) << "no job";
    broker.reset();
}

} // namespace
