// The text link as a press reaches it: the real LinkBroker program on the test's private bus loads the
// Documents module through the class table, lists a record of a fixture desktop entry, and a transfer
// starts the entry's program with the job's text files.
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "interfaces/LinkCacheRecord.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/com/Storage.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The first braced part is 38 characters long and the second holds the record's key name. The
// cache check and InvokeLink below both use this form.
const std::string kSignature = "{1716422A-83B7-4D57-9BCD-935E8501F74D}{Fixture Editor}";

// The lines a file holds once it has count of them (bounded wait).
std::vector<std::string> waitForLines(const fs::path& file, std::size_t count, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // The error_code overload makes a failed lookup count as "not there yet" instead of
        // throwing.
        std::error_code ec;
        if (fs::exists(file, ec)) {
            auto lines = kf::core::split(kf::core::readFile(file), '\n');
            while (!lines.empty() && lines.back().empty()) lines.pop_back();
            // Surplus lines are returned too, so an extra path written by then fails the caller's
            // comparison.
            if (lines.size() >= count) return lines;
        }
        // The deadline is checked after the read, so even a zero timeout looks at the file once.
        // Running out of time gives an empty list, not a partial one.
        if (std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(DocumentsDelivery, TheJobsTextFilesReachTheEntrysProgram)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    kf::testing::TempRoot root;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The broker program inherits the desktop's data folders with the fixture entry.
    ::setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root.path() / "system").c_str(), 1);
    const fs::path received = root.path() / "received.txt";
    const fs::path program = root.path() / "bin" / "fixture-editor";
    // Appends each argument on its own line. With SupportStacks 0 each file gets its own start, so
    // the second start must add to what the first one wrote.
    kf::testing::writeTestFile(program, "#!/bin/sh\nfor f in \"$@\"; do printf '%s\\n' \"$f\" >> '" + received.string() + "'; done\n");
    fs::permissions(program, fs::perms::owner_all);
    kf::ui::Image icon(32, 32);
    icon.fill(kf::ui::RGB(10, 120, 60));
    const fs::path iconFile = root.path() / "fixture-editor.png";
    ASSERT_TRUE(icon.savePng(iconFile));
    const fs::path entry = root.path() / "data" / "applications" / "fixture-editor.desktop";
    kf::testing::writeTestFile(entry, "[Desktop Entry]\nType=Application\nName=Fixture Editor\nIcon=" + iconFile.string() + "\nExec=" +
                                          program.string() + " %F\n");

    // Declared after root and so destroyed before it: the launched servers end before the
    // temporary folder goes, also when an ASSERT leaves the test early.
    const kf::testing::EndLaunchedServersOnExit endBroker;
    ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_DOCUMENTS_MODULE}), 0);
    // CoCreateInstance can only start the broker as a local server once its class is registered,
    // so this comes first.
    ASSERT_EQ(kf::testing::runProgram({KF_LINK_BROKER, "-RegServer"}), 0) << "LinkBroker -RegServer failed";
    {
        // The last part of the key is the name in the second braces of kSignature, so the two must
        // change together. The record is written before the broker starts and builds its cache.
        kf::registry::Key record = kf::registry::Key::create(
            HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Text Documents\\Fixture Editor");
        // This names the desktop entry, not the program, which is reached through the entry's Exec
        // line.
        record.writeString("ExecutablePath", entry.string());
        record.writeString("SupportedFormats", "TXT");
        record.writeDword("SimpleInvoke", 1);
        record.writeDword("SupportStacks", 0);
        record.writeDword("CustomLink", 1);
    }

    kf::link::registerLinkBrokerRemoting();
    ComPtr<ILinkBroker> broker;
    ASSERT_EQ(CoCreateInstance(CLSID_LinkBroker, nullptr, CLSCTX_LOCAL_SERVER, IID_ILinkBroker, broker.putVoid()), S_OK);

    // The link cache lists the record once.
    ASSERT_EQ(broker->CreateNewUserConfig(), S_OK);
    {
        ComPtr<IKeyfoldConfig> store;
        ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
        ComPtr<IStorage> cache;
        ASSERT_EQ(store->LoadLinkInfo(0, cache.put()), S_OK);
        ComPtr<IStream> stream;
        ASSERT_EQ(cache->OpenStream("LINKS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put()), S_OK);
        std::string links;
        char buffer[4096];
        // A read at the end of a stream may still return a success code, so the zero byte count is
        // what stops the loop.
        for (ULONG read = 0; SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0;) links.append(buffer, read);
        int listed = 0;
        // Only whole records are visited; a shorter remainder at the end is ignored.
        for (std::size_t i = 0; i + sizeof(LinkCacheRecord) <= links.size(); i += sizeof(LinkCacheRecord)) {
            LinkCacheRecord record{};
            std::memcpy(&record, links.data() + i, sizeof record);
            if (kf::core::fieldText(record.Name) == "Fixture Editor") {
                ++listed;
                // Drops the first 38 characters of LkID, the length of one braced GUID, and
                // compares the rest with the signature.
                EXPECT_EQ(kf::core::fieldText(record.LkID).substr(38), kSignature);
            }
        }
        EXPECT_EQ(listed, 1);
    }

    const fs::path work = root.path() / "work";
    // The space here and the comma in the next name would give cut or extra paths if a step split
    // the list on either.
    kf::testing::writeTestFile(work / "page 1.txt", "first page");
    kf::testing::writeTestFile(work / "page,2.txt", "second page");
    LONG list = 0;
    ASSERT_EQ(broker->StartDocumentList(&list), S_OK);
    ASSERT_EQ(broker->AddDocument2List((work / "page 1.txt").string(), list), S_OK);
    ASSERT_EQ(broker->AddDocument2List((work / "page,2.txt").string(), list), S_OK);
    ASSERT_EQ(broker->InvokeLink(kSignature, 0, ""), S_OK);

    // A successful InvokeLink does not prove that the started program has written its lines yet,
    // hence the wait.
    const auto lines = waitForLines(received, 2, 30000);
    EXPECT_EQ(lines, (std::vector<std::string>{(work / "page 1.txt").string(), (work / "page,2.txt").string()}));
    // Gives up the reference while the broker program is still running; endBroker ends it
    // afterwards.
    broker.reset();
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
}

} // namespace
