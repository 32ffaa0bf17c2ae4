/*
 * Takes a CUserHtmlExtension online against an UpdateServer, downloads a package from its signed
 * list and checks what the page shows, what is launched and what stays on disk. The fixture stands
 * in for the page: two TextElements collect the status and percent texts, RecordingHost collects
 * the calls to the frame, and a launch recorder collects command lines. Results reach the test
 * thread as delivered calls, so a test has to pump until its condition holds instead of merely
 * sleeping. The last two tests call the list fetch and UpdateDownload directly to give them a
 * short deadline. Download folders lie in one shared temporary folder, so a test whose package is
 * handed over removes that folder itself.
 */
#include "updates/UserHtmlExtension.h"
#include "updates/tests/UpdateServer.h"

#include "platform/core/SpecialFolders.h"
#include "platform/core/StringTable.h"
#include "platform/msg/ThreadCalls.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "settings/ProductKey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

using namespace kf::updates;
using kf::updates::testing::UpdateServer;
namespace fs = std::filesystem;

namespace {

// Keeps every text written to it in order, so a test can compare the whole sequence and not just
// the final state. Reading gives the latest text, or an empty one before the first write.
class TextElement : public kf::com::ComObject<TextElement, IHTMLInputTextElement> {
public:
    std::vector<std::string> values;
    HRESULT put_value(const BSTR& text) override { return values.push_back(text), S_OK; }
    HRESULT get_value(BSTR* text) override { return *text = values.empty() ? "" : values.back(), S_OK; }
};

// The page as the scripting object sees it: every call recorded.
class RecordingHost : public UpdatePageHost {
public:
    std::vector<std::string> calls;
    void enableFrameButtons(bool enabled) override { calls.push_back(enabled ? "buttons on" : "buttons off"); }
    void enableOk(bool enabled) override { calls.push_back(enabled ? "ok on" : "ok off"); }
    void closeWithOk() override { calls.push_back("close ok"); }
    void showError(std::string_view text, std::string_view caption) override
    {
        // Only the first line of the message is recorded. Without a line break find() gives npos,
        // and substr then takes the whole text.
        calls.push_back("box " + std::string(caption) + ": " + std::string(text.substr(0, text.find('\n'))));
    }
};

// Runs the thread's delivered calls until done() holds or the bound passes.
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(120))
{
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // bound. The deadline is looked at only between waits; a done() that blocks is not
    // interrupted.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        kf::msg::AnswerWait::create()->wait(20);
    }
    return true;
}

// Lists the download folders present now, recognised by their "update-" prefix. The error_code
// overload makes a folder that cannot be opened yield an empty list instead of an exception.
std::vector<fs::path> updateFolders()
{
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(kf::core::ensureFolder(kf::core::Folder::Temp), error))
        if (item.path().filename().string().starts_with("update-")) found.push_back(item.path());
    return found;
}

class UpdateDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kf::core::StringTable::setThisModuleName("Updates");
        // The recorder captures this fixture, so TearDown has to clear it; a launch after the
        // fixture's end would otherwise write to a destroyed vector.
        kf::shell::setLaunchRecorder([this](const std::vector<std::string>& argv) { launched.push_back(argv); });
    }
    void TearDown() override { kf::shell::setLaunchRecorder({}); }

    // A scripting object of a page, online at server with the fixture key and CA.
    ComPtr<CUserHtmlExtension> online(const UpdateServer& server, bool expectList = true, const std::string& key = "updates")
    {
        // Settings, page host and key all have to be in place before goOnline. The object is
        // returned even when the list was refused, so that callers can check that it then offers
        // nothing.
        auto key_ = kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath("OnLineUpdates"));
        key_.writeString("Override", server.listUrl());
        key_.writeString("CAFile", (UpdateServer::fixtures() / "ca.pem").string());
        auto ext = CUserHtmlExtension::make();
        ext->setPageHost(&host);
        ext->setUpdateKey(key.empty() ? std::string() : UpdateServer::publicKey(key)); // "": none installed
        std::string error;
        EXPECT_EQ(SUCCEEDED(ext->goOnline(&error)), expectList) << error;
        return ext;
    }

    // Starts the download of url with the page's elements connected; the status code.
    LONG start(CUserHtmlExtension& ext, const std::string& url)
    {
        // The texts are connected only after the download was asked for, yet the first test still
        // expects "Starting Download ..." as the first status. The method's own result is dropped;
        // tests judge by the status, which is KFINSTALL_FOUND for a listed url and
        // KFINSTALL_NOTFOUND after a refused list.
        LONG status = 0;
        ext.DownloadandInstall(4, url, &status);
        ext.ConnectUpdater(statusText.get(), percentText.get());
        return status;
    }

    // The extension is given the bare address of host. As a fixture member, host outlives the
    // extensions, which are locals of the test bodies.
    RecordingHost host;
    std::vector<std::vector<std::string>> launched;
    ComPtr<TextElement> statusText = TextElement::make();
    ComPtr<TextElement> percentText = TextElement::make();
};

} // namespace

TEST_F(UpdateDownloadTest, HandsAVerifiedPackageToTheInstallerWithEveryStepShown)
{
    UpdateServer server;
    // 100u << 20 is 104857600 bytes, so each percent covers a little more than 1 MiB and the
    // progress has room to show every step.
    const UpdateEntry entry = server.addPackage("demo", "kf-update-demo", "1.0", 100u << 20);
    ASSERT_GT(entry.size, 100u << 20) << "fixture: a package of more than 100 MiB";
    server.publish({entry});
    auto ext = online(server);
    ASSERT_EQ(start(*ext, entry.url), KFINSTALL_FOUND);
    // The end of the transfer alone is not enough to wait for, as the host calls compared below
    // must have arrived too. The empty() test guards back(), which is undefined on an empty
    // vector.
    ASSERT_TRUE(pumpUntil([&] { return !ext->isDownloading() && !host.calls.empty() && host.calls.back() == "ok on"; }));

    // "0 %" is expected twice, once ahead of the count and once as its first step, which makes 102
    // texts in all. A skipped or repeated percent fails the comparison.
    std::vector<std::string> expectedPercent{"0 %"};
    for (int p = 0; p <= 100; ++p) expectedPercent.push_back(std::to_string(p) + " %");
    EXPECT_EQ(percentText->values, expectedPercent);
    EXPECT_EQ(statusText->values, (std::vector<std::string>{"Starting Download ...", "Connecting with server ...",
                                                             "Downloading update(s) ...", "Download complete ..."}));
    // The page is closed before OK is enabled again, and the frame's "buttons on" does not come at
    // all after a success.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"buttons off", "close ok", "ok on"}));
    ASSERT_EQ(launched.size(), 1u);
    ASSERT_EQ(launched[0].size(), 2u);
    EXPECT_EQ(launched[0][0], "xdg-open");
    EXPECT_EQ(fs::path(launched[0][1]).filename(), "kf-update-demo_1.0_all.deb");
    EXPECT_EQ(fs::file_size(launched[0][1]), entry.size);
    // perms::all includes the set-id and sticky bits, so the folder must have exactly mode 0700:
    // nobody but the owner can reach the package between its check and its opening.
    EXPECT_EQ(fs::status(fs::path(launched[0][1]).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // After a successful hand-over the package is still on disk, as the size check above shows.
    // Left there, its folder would make the updateFolders() checks of other tests fail.
    fs::remove_all(fs::path(launched[0][1]).parent_path());
}

TEST_F(UpdateDownloadTest, RefusesEveryPackageThatFailsACheckAndKeepsNothing)
{
    struct Case {
        const char* why;
        std::string mode;
        std::string certificate;
        // Changes the stored package or its list entry before the list is signed. The list itself
        // therefore verifies, and only the checks on the package can refuse it. Empty where the
        // server's mode or certificate already causes the failure.
        std::function<void(UpdateServer&, UpdateEntry&)> spoil;
        bool box; // refused after the transfer (box 1000) rather than failed during it
    };
    const Case cases[] = {
        {"tampered package", "normal", "server",
         [](UpdateServer& s, UpdateEntry& e) {
             // Opening for both reading and writing keeps the content, and one byte is overwritten
             // 10 bytes before the end. The length stays equal to the listed size, so a check of
             // the size alone would not notice.
             std::fstream f(s.root() / fs::path(e.url).filename(), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(static_cast<std::streamoff>(e.size - 10));
             f.put('X');
         },
         true},
        {"Package names another package", "normal", "server", [](UpdateServer&, UpdateEntry& e) { e.package = "kf-other"; }, true},
        {"Version is not the listed one", "normal", "server", [](UpdateServer&, UpdateEntry& e) { e.version = "1.1"; }, true},
        {"an older dpkg than the installed one", "normal", "server",
         [](UpdateServer& s, UpdateEntry& e) { e = s.addPackage(e.id, "dpkg", "1.0", 1000); }, true},
        {"redirect to http", "redirect-http", "server", {}, false},
        {"more bytes than Size", "beyond-size", "server", {}, false},
        {"connection dropped halfway", "drop", "server", {}, false},
        {"certificate of a rogue CA", "normal", "rogue", {}, false},
        {"certificate of another name", "normal", "misnamed", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The host and the launch list are shared by all rows and have to start empty. The text
        // elements keep their earlier values, which is why only the last status is compared below.
        host.calls.clear();
        launched.clear();
        UpdateServer listServer;
        // The list comes from a server with default settings and the package from the one with the
        // row's mode and certificate. With a single server, a bad certificate would already stop
        // the list and the download would never be tried.
        UpdateServer packageServer(c.mode, c.certificate);
        UpdateEntry entry = packageServer.addPackage("demo", "kf-update-demo", "1.0", 200000);
        if (c.spoil) c.spoil(packageServer, entry);
        listServer.publish({entry});
        auto ext = online(listServer);
        ASSERT_EQ(start(*ext, entry.url), KFINSTALL_FOUND);
        ASSERT_TRUE(pumpUntil([&] { return !ext->isDownloading() && host.calls.size() >= 2; }));
        if (c.box) {
            // A package refused after its transfer brings the error box and then OK. A transfer
            // that breaks off shows no box: the frame buttons come back and the status text tells
            // of the failure.
            EXPECT_EQ(host.calls, (std::vector<std::string>{"buttons off",
                                                            "box Keyfold 4.6 Updates Properties: Verification of the update was unsuccesfull.",
                                                            "ok on"}));
        } else {
            EXPECT_EQ(host.calls, (std::vector<std::string>{"buttons off", "buttons on"}));
            EXPECT_EQ(statusText->values.back(), "Unable to complete download ...");
        }
        EXPECT_TRUE(launched.empty()) << "nothing is handed to the installer";
        EXPECT_TRUE(updateFolders().empty()) << "nothing is kept";
    }
}

TEST_F(UpdateDownloadTest, RefusesListsThatAreNotSignedByTheInstalledKey)
{
    UpdateServer server;
    const UpdateEntry entry = server.addPackage("demo", "kf-update-demo", "1.0", 1000);
    struct Case { const char* why; std::function<void()> spoil; std::string key; };
    // Each row publishes the list anew before spoiling it, so no row depends on what the one
    // before left on the server.
    const Case cases[] = {
        {"signed by another key", [&] { server.publish({entry}, "other"); }, "updates"},
        {"edited after signing",
         [&] {
             server.publish({entry});
             // A single added newline is enough: the signature covers the exact bytes of the file,
             // not the entries read from it.
             std::ofstream(server.root() / "updates.txt", std::ios::app) << "\n";
         },
         "updates"},
        {"no signature", [&] { server.publish({entry}), fs::remove(server.root() / "updates.txt.sig"); }, "updates"},
        {"no installed key", [&] { server.publish({entry}); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        c.spoil();
        auto ext = online(server, false, c.key);
        EXPECT_FALSE(ext->updateList());
        // The package does lie on the server under this url. It is not found because a refused
        // list leaves the object without entries to look it up in.
        EXPECT_EQ(start(*ext, entry.url), KFINSTALL_NOTFOUND);
        EXPECT_TRUE(launched.empty());
    }
}

TEST_F(UpdateDownloadTest, RefusesAnOlderOrExpiredListWithAClearError)
{
    UpdateServer server;
    const UpdateEntry entry = server.addPackage("demo", "kf-update-demo", "1.0", 1000);
    // Opens the key afresh for each reading, so the check sees what was stored and not a value
    // held by an object.
    const auto userKey = [] { return kf::registry::Key::open(HKEY_CURRENT_USER, kf::settings::productPath("OnLineUpdates")); };
    // One walk through the lists a server may serve over time: each step sees what the steps before it used.
    struct Step { const char* why; std::uint32_t sequence; const char* expires; const char* refusal; DWORD newestAfter; };
    // The highest sequence accepted so far is the floor: 5 is taken, 4 is refused, and 5 is taken
    // again because equal is allowed. The expired list 6 must not raise the floor. If it did, the
    // mark would be 6 and the next step, list 5, would be refused as older. Once a valid 6 is
    // taken, 5 is too old.
    const Step steps[] = {
        {"the first list", 5, "2999-12-31T23:59:59Z", nullptr, 5},
        {"an older list replayed", 4, "2999-12-31T23:59:59Z", "older than the one already used", 5},
        {"a newer list that has expired", 6, "2020-01-01T00:00:00Z", "has expired", 5},
        {"the same list again", 5, "2999-12-31T23:59:59Z", nullptr, 5},
        {"a newer list", 6, "2999-12-31T23:59:59Z", nullptr, 6},
        {"the first list once more", 5, "2999-12-31T23:59:59Z", "older than the one already used", 6},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        server.publish({entry}, "updates", step.sequence, step.expires);
        auto key = kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath("OnLineUpdates"));
        key.writeString("Override", server.listUrl());
        key.writeString("CAFile", (UpdateServer::fixtures() / "ca.pem").string());
        // A new object for each step means the remembered sequence can only come from the
        // registry.
        auto ext = CUserHtmlExtension::make();
        ext->setPageHost(&host);
        ext->setUpdateKey(UpdateServer::publicKey());
        std::string error;
        const HRESULT hr = ext->goOnline(&error);
        if (step.refusal) {
            EXPECT_TRUE(FAILED(hr));
            EXPECT_NE(error.find(step.refusal), std::string::npos) << error;
            EXPECT_FALSE(ext->updateList());
            EXPECT_EQ(start(*ext, entry.url), KFINSTALL_NOTFOUND) << "nothing of a refused list is downloaded";
        } else {
            EXPECT_EQ(hr, S_OK) << error;
            // Fatal, because the next line dereferences the list.
            ASSERT_TRUE(ext->updateList());
            EXPECT_EQ(ext->updateList()->sequence, step.sequence);
        }
        EXPECT_EQ(userKey().readDword("ListSequence"), step.newestAfter);
    }
    EXPECT_TRUE(launched.empty());
}

TEST_F(UpdateDownloadTest, CancelStopsAtOnceRemovesTheFileAndANewDownloadWorks)
{
    UpdateServer server("slow");
    // 8 MiB from a slow server keeps the transfer running long enough to be cancelled in the
    // middle.
    const UpdateEntry entry = server.addPackage("demo", "kf-update-demo", "1.0", 8u << 20);
    server.publish({entry});
    auto ext = online(server);
    ASSERT_EQ(start(*ext, entry.url), KFINSTALL_FOUND);
    // The texts start with "0 %", "0 %", "1 %", as the first test shows, so a third value means
    // that data has arrived and a partial file can exist.
    ASSERT_TRUE(pumpUntil([&] { return percentText->values.size() >= 3; })) << "some data arrived";
    ext->DisConnectUpdater(1);
    // Nothing is pumped between the cancel and this check, so the text has to be written before
    // DisConnectUpdater returns.
    EXPECT_EQ(statusText->values.back(), "Aborting update ...");
    // The bound is 10 s instead of the usual 120 s, so that a cancel which merely lets the slow
    // transfer run on is caught.
    ASSERT_TRUE(pumpUntil([&] { return !ext->isDownloading(); }, std::chrono::seconds(10)));
    pumpUntil([] { return false; }, std::chrono::seconds(0));
    EXPECT_TRUE(updateFolders().empty());
    EXPECT_TRUE(launched.empty());

    // The same object downloads again.
    statusText = TextElement::make();
    // Fresh elements keep the texts of the second download apart from those of the cancelled one.
    percentText = TextElement::make();
    ASSERT_EQ(start(*ext, entry.url), KFINSTALL_FOUND);
    // The cancelled download launched nothing, so the first entry belongs to this second one.
    ASSERT_TRUE(pumpUntil([&] { return !launched.empty(); }));
    fs::remove_all(fs::path(launched[0][1]).parent_path());
}

TEST_F(UpdateDownloadTest, ReleasingThePageMidTransferJoinsTheWorkerAndRemovesTheFile)
{
    UpdateServer server("slow");
    const UpdateEntry entry = server.addPackage("demo", "kf-update-demo", "1.0", 8u << 20);
    server.publish({entry});
    auto ext = online(server);
    ASSERT_EQ(start(*ext, entry.url), KFINSTALL_FOUND);
    ASSERT_TRUE(pumpUntil([&] { return percentText->values.size() >= 3; }));
    // The test holds the only reference it was given, so this is where the object goes away. The
    // folder is looked for on the very next line without pumping, hence the worker must have ended
    // and cleaned up before reset() returns.
    ext.reset();
    EXPECT_TRUE(updateFolders().empty());
    pumpUntil([] { return false; }, std::chrono::seconds(0)); // calls still queued find no owner
    EXPECT_TRUE(launched.empty());
}

TEST_F(UpdateDownloadTest, AnEmptyBodyOpensNothingAndGivesOkBack)
{
    UpdateServer server;
    UpdateEntry entry = server.addPackage("demo", "kf-update-demo", "1.0", 1000);
    // Empties the file on the server while the signed entry keeps its original size, so the list
    // verifies and the transfer ends without a single byte.
    std::ofstream(server.root() / fs::path(entry.url).filename(), std::ios::trunc).close();
    server.publish({entry});
    auto ext = online(server);
    ASSERT_EQ(start(*ext, entry.url), KFINSTALL_FOUND);
    ASSERT_TRUE(pumpUntil([&] { return !ext->isDownloading() && host.calls.size() >= 2; }));
    // An empty body is an outcome of its own: OK comes back as after a refused package, but with
    // no error box and no closing of the page.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"buttons off", "ok on"}));
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(updateFolders().empty());
}

TEST_F(UpdateDownloadTest, AServerThatDripsTheListOrItsSignatureFailsAtTheDeadlineWithATextThatSaysSo)
{
    // Data keeps trickling in, so a timeout on silence alone would not fire; the limit has to
    // cover the whole file. At a byte every half second, 2 s let through about 4 bytes, and a file
    // of more than 8 needs over 4 s.
    struct Row { const char* why; const char* mode; };
    const Row rows[] = {
        {"the list arrives a byte every half second", "drip"},
        {"the list arrives whole, its signature a byte every half second", "drip-signature"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        UpdateServer server(row.mode);
        server.publish({server.addPackage("demo", "kf-update-demo", "1.0", 1000)});
        ASSERT_GT(fs::file_size(server.root() / "updates.txt.sig"), 8u) << "each file must outlast the deadline";
        std::string error;
        // Called directly so that the 2 s limit can be passed in. The signature row shows that the
        // limit also holds for the second file, after the list has arrived whole.
        const auto list = fetchVerifiedList(server.listUrl(), UpdateServer::fixtures() / "ca.pem", UpdateServer::publicKey(),
                                            &error, std::chrono::seconds(2));
        EXPECT_FALSE(list);
        EXPECT_NE(error.find("did not send the whole file within 2 s"), std::string::npos) << error;
    }
}

TEST_F(UpdateDownloadTest, AServerThatDripsThePackageFailsAtTheDeadlineAndKeepsNothing)
{
    UpdateServer server("drip-package");
    // No list is published here: the entry goes straight to UpdateDownload, which leaves the
    // signature and the extension out of the test.
    const UpdateEntry entry = server.addPackage("demo", "kf-update-demo", "1.0", 1000);
    ASSERT_GT(entry.size, 8u) << "fixture: at a byte every half second the package must outlast the deadline";
    // Empty until the finished callback has run, which is what the wait below tests. It is
    // declared before the download because the callback writes to it by reference and must not
    // outlive it.
    std::optional<std::pair<DownloadEnd, std::string>> end;
    UpdateDownload download(entry, UpdateServer::fixtures() / "ca.pem",
                            {.status = {}, .percent = {}, .finished = [&](DownloadEnd how, const std::string& reason) { end.emplace(how, reason); }},
                            std::chrono::seconds(2));
    ASSERT_EQ(download.start(), S_OK);
    // The 60 s bound leaves ample room for the 2 s deadline but not for the transfer: 1000 bytes
    // at two a second would take 500 s.
    ASSERT_TRUE(pumpUntil([&] { return end.has_value(); }, std::chrono::seconds(60))) << "the download outlasted its deadline";
    EXPECT_EQ(end->first, DownloadEnd::Failed);
    EXPECT_NE(end->second.find("did not send the whole file within 2 s"), std::string::npos) << end->second;
    EXPECT_TRUE(updateFolders().empty()) << "the partial package is removed with its folder";
}
