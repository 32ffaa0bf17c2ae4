// The e-mail link as a press reaches it: the real LinkBroker program on the test's private bus loads the
// Email module through the class table, lists the desktop's default mail program, and a transfer goes
// through MailSender and the real xdg-email to the fake mail program.
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "interfaces/LinkCacheRecord.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/com/Storage.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/shell/testing/FakeMailProgram.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A braced GUID followed by the link's name in braces. InvokeLink takes this string to pick the
// link, and the cache record's LkID must end with it.
const std::string kSignature = "{EF68DFC3-9805-4BDA-B55E-25D286BC1ED7}{Fake Mail}";

// The lines of the newest "Email" job log, once its result line is written (bounded wait).
std::vector<std::string> finishedEmailLog(int timeoutMs)
{
    const fs::path folder = kf::core::folderPath(kf::core::Folder::UserAppData).parent_path() / "Keyfold 4" / "Logs" / "Email";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The folder may not exist yet; the iterator then reports through ec, the scan is skipped and
    // the next round tries again after 20 ms.
    while (true) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".log") continue;
            auto lines = kf::core::split(kf::core::decodeTextFile(kf::core::readFile(it->path())), '\n');
            while (!lines.empty() && lines.back().empty()) lines.pop_back();
            // A log whose last non-empty line is not yet a result is passed over and read afresh
            // in the next round, so a half-written log is not returned.
            if (!lines.empty() && (lines.back().starts_with("True,") || lines.back().starts_with("False,"))) return lines;
        }
        // Checked after the scan, so the folder is looked at once even with a timeout of zero. The
        // empty result tells the caller that time ran out.
        if (std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(EmailDelivery, ThePressesFilesReachTheMailProgramAsOneMessage)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    kf::testing::TempRoot root;
    // The broker program, and MailSender after it, inherit this process's desktop when started.
    kf::testing::FakeMailProgram mail(root.path());
    // The fake desktop's display is a name only: the broker's widgets draw offscreen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::ui::Image icon(32, 32);
    // One flat colour lets the check on the cached icon look at a single pixel, whatever size the
    // icon was scaled to.
    icon.fill(kf::ui::RGB(200, 40, 90));
    const fs::path iconFile = mail.dataHome() / "icons/hicolor/32x32/apps/fake-mail.png";
    fs::create_directories(iconFile.parent_path());
    ASSERT_TRUE(icon.savePng(iconFile));
    fs::create_directories(kf::core::folderPath(kf::core::Folder::Documents));
    // Declared after root and mail, so its destructor runs before theirs, while the test's folder
    // and desktop still exist.
    const kf::testing::EndLaunchedServersOnExit endBroker;
    // Both registrations must come before the first CoCreateInstance, which finds the classes
    // through the registry.
    ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_EMAIL_MODULE}), 0);
    ASSERT_EQ(kf::testing::runProgram({KF_LINK_BROKER, "-RegServer"}), 0) << "LinkBroker -RegServer failed";
    int status = -1;
    const std::string dump = kf::testing::programOutput({KF_REG, "dump"}, &status, true);
    EXPECT_NE(dump.find("PictavoXP.Email.1"), std::string::npos);
    EXPECT_NE(dump.find("{9943682D-E5EE-4BEB-A82D-E19DADFCAC62}"), std::string::npos) << "the link category";

    kf::link::registerLinkBrokerRemoting();
    ComPtr<ILinkBroker> broker;
    // CLSCTX_LOCAL_SERVER asks for the broker as a program of its own, so the calls below cross a
    // process boundary.
    ASSERT_EQ(CoCreateInstance(CLSID_LinkBroker, nullptr, CLSCTX_LOCAL_SERVER, IID_ILinkBroker, broker.putVoid()), S_OK);

    // The link cache lists the mail program with the theme's icon.
    ASSERT_EQ(broker->CreateNewUserConfig(), S_OK);
    {
        // The inner block releases the store, the cache storage and its streams before the
        // transfer begins.
        ComPtr<IKeyfoldConfig> store;
        ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
        ComPtr<IStorage> cache;
        ASSERT_EQ(store->LoadLinkInfo(0, cache.put()), S_OK);
        // Gives a stream's whole content, read in pieces of up to 4096 bytes until a read returns
        // none. A stream that cannot be opened gives an empty string, which the checks below then
        // reject.
        const auto streamBytes = [&](const char* name) {
            ComPtr<IStream> stream;
            std::string bytes;
            if (FAILED(cache->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put()))) return bytes;
            char buffer[4096];
            for (ULONG read = 0; SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0;) bytes.append(buffer, read);
            return bytes;
        };
        const std::string links = streamBytes("LINKS");
        const auto icons = kf::ui::ImageList::read(streamBytes("ICONS"));
        ASSERT_TRUE(icons);
        int index = -1;
        // LINKS is a plain run of fixed-size records. The condition leaves out an incomplete
        // record at the end, and the byte offset divided by the record size is the record's
        // number.
        for (std::size_t i = 0; i + sizeof(LinkCacheRecord) <= links.size(); i += sizeof(LinkCacheRecord)) {
            // Copied out because the string's bytes need not be aligned for a LinkCacheRecord.
            LinkCacheRecord record{};
            std::memcpy(&record, links.data() + i, sizeof record);
            if (kf::core::fieldText(record.Name) == "Fake Mail") {
                index = static_cast<int>(i / sizeof record);
                // 38 is the length of one braced GUID: 32 digits, 4 hyphens and 2 braces. That
                // leading part is not compared; what follows it must be the signature.
                EXPECT_EQ(kf::core::fieldText(record.LkID).substr(38), kSignature);
            }
        }
        ASSERT_GE(index, 0) << "the mail program is listed";
        // A record and its icon share one number: the record at position n in LINKS has image n in
        // ICONS.
        const kf::ui::Image listed = icons->image(index);
        EXPECT_EQ(listed.pixel(listed.width() / 2, listed.height() / 2), kf::ui::RGB(200, 40, 90));
    }

    const fs::path work = root.path() / "work";
    // The blank and the comma are the characters most easily lost or taken for separators on the
    // way through argument lists and the mailto address.
    kf::testing::writeTestFile(work / "scan 1.pdf", "first page");
    kf::testing::writeTestFile(work / "scan,2.tif", "second page");
    LONG list = 0;
    ASSERT_EQ(broker->StartDocumentList(&list), S_OK);
    ASSERT_EQ(broker->AddDocument2List((work / "scan 1.pdf").string(), list), S_OK);
    ASSERT_EQ(broker->AddDocument2List((work / "scan,2.tif").string(), list), S_OK);
    ASSERT_EQ(broker->InvokeLink(kSignature, 0, ""), S_OK);

    const auto argv = mail.waitForStart(30000);
    ASSERT_TRUE(argv) << "the mail program was not started";
    // The program itself and one mailto address: both documents travel in a single start, not one
    // start each.
    ASSERT_EQ(argv->size(), 2u);
    const auto address = kf::testing::parseMailto(argv->at(1));
    ASSERT_TRUE(address) << argv->at(1);
    EXPECT_EQ(address->subject, "Trevalon Keyfold Desktop Documents Link");
    const fs::path attachments = kf::core::folderPath(kf::core::Folder::Documents) / "Mail Attachments";
    // Compared as a whole, so the order in which the documents were added counts too, and the
    // paths must already point into the attachments folder.
    EXPECT_EQ(address->attachments, (std::vector<std::string>{(attachments / "scan 1.pdf").string(), (attachments / "scan,2.tif").string()}));
    EXPECT_EQ(kf::core::readFile(attachments / "scan,2.tif"), "second page");

    // The result line may be written after the mail program has started, so the log has a wait of
    // its own.
    const auto log = finishedEmailLog(30000);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().starts_with("True,0,")) << log.back();
    EXPECT_TRUE(log.back().ends_with(",The transfer to the Email client has completed successfully.")) << log.back();
    // Lets go of the broker while its program is still there; endBroker's destructor runs only
    // after this.
    broker.reset();
}

} // namespace
