// The fax link asks for the number when the job is sent: the dialog offscreen, driven as a user would,
// through the class table and the real broker object, sending to the private cupsd's fax queue, where the
// number is read back from the job's attributes.
#include "links/devices/FaxNumberDialog.h"
#include "links/devices/FaxNumbers.h"
#include "links/devices/OutputDevices.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/ImageFile.h"
#include "platform/print/Printers.h"
#include "platform/print/testing/PrivateCups.h"
#include "platform/registry/Registry.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

using namespace kf::links::devices;
using namespace kf::ui;
using namespace kf::ui::testing;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

const std::string kFaxClsid = "{B6FA9859-A50C-4BAA-B8B0-238029ED144D}";
constexpr const char* kFaxRecord = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Fax Devices\\OFFICE-FAX";
constexpr const char* kProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\";

std::string logText() { return kf::core::readFile(kf::core::logFilePath()); }

class FaxLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateCups()) GTEST_SKIP() << "needs the cups_server fixture (run through ctest)";
        for (const char* module : {KF_REGISTRY_MODULE, KF_DEVICES_MODULE}) ASSERT_EQ(kf::com::runRegistrar({module}), 0);
        broker = kf::link::CLinkBroker::make();
        page = root.path() / "page.jpg";
        writePage();
    }

    void writePage()
    {
        kf::image::Bitmap bitmap(255, 330, 24);
        bitmap.setResolution(30, 30);
        kf::image::writeImage(page, bitmap, {});
    }

    // Sends the page to the fax queue with the button's profile (two copies, collated).
    HRESULT send()
    {
        Key profile = Key::create(HKEY_CURRENT_USER, std::string(kProfiles) + "*Fax*");
        profile.writeString("kfDevice_Copies", "2");
        profile.writeDword("kfDevice_CollateCopies", 1);
        auto& client = *static_cast<ILinkBroker*>(broker.get());
        LONG list = 0;
        EXPECT_EQ(client.StartDocumentList(&list), S_OK);
        EXPECT_EQ(client.AddDocument2List(page.string(), list), S_OK);
        return client.InvokeLink(kFaxClsid + "{Office-Fax}", 1, "*Fax*");
    }

    // The next dialog: checks what it offers, then types text (when given) and presses the button.
    void answerNext(std::vector<std::string> offered, std::string text, int button)
    {
        scripted().modal.onNextRun([=](ModalSession& session) {
            auto* dialog = dynamic_cast<FaxNumberDialog*>(session.dialog());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->window().text(), "Send Fax");
            ListBox& list = dialog->listBox(FaxNumberDialog::kRecent);
            std::vector<std::string> shown;
            for (int i = 0; i < list.getCount(); ++i) shown.push_back(list.getText(i));
            EXPECT_EQ(shown, offered);
            EXPECT_EQ(dialog->edit(FaxNumberDialog::kNumber).text(), offered.empty() ? "" : offered.front());
            for (const std::string& problem : layoutProblems(dialog->window())) ADD_FAILURE() << problem;
            saveScreenshot(dialog->window(), "send-fax");
            if (!text.empty()) {
                dialog->edit(FaxNumberDialog::kNumber).setText("");
                typeText(dialog->item(FaxNumberDialog::kNumber), text);
            }
            dialog->button(button).click();
            if (!session.isEnded()) {
                // A number the dialog refused: it stays open with the reason shown, and the user cancels.
                EXPECT_TRUE(dialog->edit(FaxNumberDialog::kNumber).isBalloonTipShown());
                dialog->button(IDCANCEL).click();
            }
        });
    }

    kf::testing::TempRoot root;
    ComPtr<kf::link::CLinkBroker> broker;
    fs::path page;
};

TEST_F(FaxLink, TheQueueIsTheServersFaxQueue)
{
    bool found = false;
    for (const auto& queue : kf::print::listQueues())
        if (queue.name == "Office-Fax") found = queue.isFax;
    EXPECT_TRUE(found) << "the fixture's Office-Fax must be marked as a fax by the print server";
}

TEST_F(FaxLink, SendsTheJobWithTheNumberAskedForAndOffersItNextTime)
{
    answerNext({}, "+49 (30) 1234-567", IDOK);
    ASSERT_EQ(send(), S_OK);
    EXPECT_TRUE(scripted().modal.allRun());
    const int job = kf::testing::newestJob("Office-Fax");
    ASSERT_GT(job, 0);
    EXPECT_EQ(kf::testing::jobAttribute(job, "phone"), "+49 (30) 1234-567");
    EXPECT_FALSE(fs::exists(page)) << "the page was sent";
    if (kf::testing::hasPdfOutput()) {
        const fs::path pdf = kf::testing::waitForPdf(job);
        ASSERT_FALSE(pdf.empty()) << kf::testing::describeJob(job);
        int status = -1;
        const std::string info = kf::testing::programOutput({"pdfinfo", pdf.string()}, &status);
        EXPECT_NE(info.find("Pages:           2"), std::string::npos) << "two copies, collated: " << info;
    }

    // The next fax starts with that number, and Send sends to it again.
    writePage();
    answerNext({"+49 (30) 1234-567"}, "", IDOK);
    ASSERT_EQ(send(), S_OK);
    const int second = kf::testing::newestJob("Office-Fax");
    ASSERT_GT(second, job);
    EXPECT_EQ(kf::testing::jobAttribute(second, "phone"), "+49 (30) 1234-567");
    EXPECT_EQ(recentNumbers(kFaxRecord), (std::vector<std::string>{"+49 (30) 1234-567"})) << "remembered once";
}

TEST_F(FaxLink, SendsAPdfDocumentWithTheNumberAskedFor)
{
    // A scan's PDF output: the print server renders it for the fax as it is.
    const fs::path pdf = root.path() / "scan.pdf";
    ASSERT_EQ(kf::testing::runProgram({"img2pdf", "-o", pdf.string(), page.string()}), 0);
    fs::remove(page);
    page = pdf;
    answerNext({}, "030 1234-567", IDOK);
    ASSERT_EQ(send(), S_OK);
    const int job = kf::testing::newestJob("Office-Fax");
    ASSERT_GT(job, 0);
    EXPECT_EQ(kf::testing::jobAttribute(job, "phone"), "030 1234-567");
    EXPECT_FALSE(fs::exists(pdf)) << "the document was sent";
    if (kf::testing::hasPdfOutput()) {
        const fs::path sent = kf::testing::waitForPdf(job);
        ASSERT_FALSE(sent.empty()) << kf::testing::describeJob(job);
        int status = -1;
        const std::string info = kf::testing::programOutput({"pdfinfo", sent.string()}, &status);
        EXPECT_NE(info.find("Pages:           2"), std::string::npos) << "two copies, collated: " << info;
    }
}

// Nothing is sent and the page stays when the user cancels or gives no number that can be dialled.
TEST_F(FaxLink, CancelOrANumberThatCannotBeDialledSendsNothing)
{
    struct Row {
        const char* why;
        std::string typed;
        int button;
    };
    const Row rows[] = {
        {"cancelled", "", IDCANCEL},
        {"a name", "call Anna", IDOK},
        {"no digit", "+-()", IDOK},
        {"a letter among the digits", "030 12a34", IDOK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const int before = kf::testing::newestJob("Office-Fax");
        answerNext({}, row.typed, row.button);
        EXPECT_EQ(send(), E_FAIL) << "the broker's answer for a link that failed";
        EXPECT_NE(logText().find("ERROR_CANCELLED: the fax to \"Office-Fax\" was cancelled"), std::string::npos);
        EXPECT_TRUE(scripted().modal.allRun());
        EXPECT_EQ(kf::testing::newestJob("Office-Fax"), before) << "no job";
        EXPECT_TRUE(fs::exists(page));
        EXPECT_TRUE(recentNumbers(kFaxRecord).empty());
    }
}

} // namespace
