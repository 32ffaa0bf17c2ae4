// Transfers into DeskLink's stand-in, started by activation on the tests' own bus: where documents land
// and under which names, what the settings hold afterwards, and what stays when DeskLink fails.
#include "links/desklink/tests/DeskLinkTestWorld.h"

#include "interfaces/RarevEzovAutomation.h"
#include "outside/desklink/testing/DeskLinkScript.h"
#include "outside/desklink/tests/DeskLinkBus.h"
#include "platform/com/Activation.h"
#include "platform/core/Files.h"

#include <functional>

using kf::registry::Key;
using kf::testing::DeskLinkScript;
using namespace kf::desklink;
namespace fs = std::filesystem;

namespace {

// The date comes from the fixed clock in newLink. Numbers are counted per full name, ending
// included, so "(1).tif" is free even where "(1).pdf" is taken.
constexpr const char* kPdfItem1 = "Keyfold Dec 02, 2026 (1).pdf";
constexpr const char* kPdfItem2 = "Keyfold Dec 02, 2026 (2).pdf";
constexpr const char* kTifItem1 = "Keyfold Dec 02, 2026 (1).tif";

class DeskLinkTransfer : public kf::testing::DeskLinkWorld {
protected:
    void SetUp() override
    {
        // The skip returns before anything is registered or made. TearDown still runs afterwards,
        // and its resets then meet empty pointers.
        if (!kf::testing::onDeskLinkBus()) GTEST_SKIP() << "needs the desklink_bus fixture (run through ctest)";
        DeskLinkWorld::SetUp();
        ASSERT_EQ(kf::testing::registerDeskLinkStandIn(), 0);
    }
    // Detection and transfer on one new link object, as the broker invokes it.
    HRESULT transfer()
    {
        // A new link object per call means that nothing remembered inside a link reaches the next
        // transfer; what carries over is in the settings, the broker or a DeskLink still running.
        // The check is an EXPECT because an ASSERT cannot be used in a function that returns a
        // value.
        auto link = newLink();
        ULONG id = 0;
        EXPECT_EQ(link->GetFirstLink(hostUnknown(), &id), S_OK);
        ULONG special = SH_TRANSFER_IN;
        return link->ExecuteTransfer(id, hostUnknown(), 0, &special);
    }
    static std::vector<std::string> visibleFiles(const fs::path& folder)
    {
        auto names = filesIn(folder);
        // Names that begin with a point are left out, so the expected lists need to hold documents
        // only.
        std::erase_if(names, [](const std::string& name) { return name.starts_with("."); });
        return names;
    }
    // Keeps a DeskLink running for the current-folder rows.
    ComPtr<IRarevEzovApplication> startDeskLink()
    {
        // The interface crosses a process boundary, so its remoting is registered in this process
        // before the activation asks for the interface.
        registerRarevEzovRemoting();
        ComPtr<IRarevEzovApplication> application;
        EXPECT_EQ(CoCreateInstance(CLSID_RarevEzovApplication, nullptr, CLSCTX_LOCAL_SERVER, IRarevEzovApplication::iid,
                                   application.putVoid()),
                  S_OK);
        return application;
    }

    // As a member of the derived class it is destroyed before root and the other members of the
    // base, so the temporary root is still there when it goes.
    kf::testing::EndDeskLinkStandInsOnExit endStandIn;
};

TEST_F(DeskLinkTransfer, AFirstTransferMakesKeyfoldDocsAndFilesEveryDocumentUnderAFreeName)
{
    // One item name is taken beforehand. scan.pdf therefore has to pass over "(1).pdf" and lands
    // as "(2).pdf", while the page without an ending and the tif each still get number 1.
    fs::create_directories(documentsFolder / "Keyfold Docs");
    kf::testing::writeTestFile(documentsFolder / "Keyfold Docs" / kPdfItem1, "an item of that name");
    const auto sources = documents({{"scan.pdf", "pdf bytes"}, {"scan.v2/page", "no ending"}, {"page.tif", "tif bytes"}});

    ASSERT_EQ(transfer(), S_OK);
    const fs::path target = documentsFolder / "Keyfold Docs";
    // The list is in byte order: the name without an ending is the beginning of the two "(1)"
    // names after it and so comes first, and "(1).tif" comes before "(2).pdf".
    EXPECT_EQ(visibleFiles(target), (std::vector<std::string>{"Keyfold Dec 02, 2026 (1)", kPdfItem1, kTifItem1, kPdfItem2}));
    EXPECT_EQ(kf::core::readFile(target / kPdfItem2), "pdf bytes");
    EXPECT_EQ(kf::core::readFile(target / "Keyfold Dec 02, 2026 (1)"), "no ending") << "a point in a folder is no ending";
    EXPECT_EQ(kf::core::readFile(target / kTifItem1), "tif bytes");
    EXPECT_EQ(kf::core::readFile(target / kPdfItem1), "an item of that name");
    // A transfer moves documents: once an item is filed, its source is gone.
    for (const auto& source : sources) EXPECT_FALSE(fs::exists(source)) << source;
    // The two values differ in form: DefaultFolder is stored with a "/" at its end, Location
    // without one.
    EXPECT_EQ(linkValue("DefaultFolder"), target.string() + "/");
    EXPECT_EQ(linkValue("Location"), documentsFolder.string());

    // The fourth argument marks the first document only; every document starts at n = 1.
    const auto imports = DeskLinkScript::calls("Import");
    ASSERT_EQ(imports.size(), 3u);
    // The searched text runs up to the closing parenthesis, so it pins the last arguments of the
    // call and not just some values in the middle.
    EXPECT_NE(imports[0].find("\"" + std::string(kPdfItem2) + "\", \"1\", \"1\", \"1\")"), std::string::npos) << imports[0];
    EXPECT_NE(imports[1].find(", \"1\", \"0\", \"1\")"), std::string::npos) << imports[1];
    EXPECT_NE(imports[2].find(", \"1\", \"0\", \"1\")"), std::string::npos) << imports[2];
    // Finishing belongs to the whole job: three documents still give one call.
    EXPECT_EQ(DeskLinkScript::calls("FinishImports"), (std::vector<std::string>{"FinishImports(\"1\", \"1\") = 0x00000000"}));
    EXPECT_EQ(DeskLinkScript::calls("AfterLoading").size(), 1u);
}

TEST_F(DeskLinkTransfer, EveryDocumentGetsTheFirstFreeNameAndDeskLinkIsAskedAboutEachNameOnce)
{
    // (1) is an item already, (3) is refused by DeskLink although no item has that name.
    const fs::path target = documentsFolder / "Keyfold Docs";
    fs::create_directories(target);
    kf::testing::writeTestFile(target / kPdfItem1, "an item of that name");
    // The numbers run on through the job. For a.pdf, (1) is taken and (2) is free; for b.pdf, (3)
    // is refused and (4) is free; c.pdf goes straight to (5).
    DeskLinkScript::set("RefusedNames", "Keyfold Dec 02, 2026 (3).pdf");
    const auto sources = documents({{"a.pdf", "a"}, {"b.pdf", "b"}, {"c.pdf", "c"}});

    ASSERT_EQ(transfer(), S_OK);
    EXPECT_EQ(visibleFiles(target), (std::vector<std::string>{kPdfItem1, kPdfItem2, "Keyfold Dec 02, 2026 (4).pdf",
                                                              "Keyfold Dec 02, 2026 (5).pdf"}));
    EXPECT_EQ(kf::core::readFile(target / kPdfItem2), "a");
    EXPECT_EQ(kf::core::readFile(target / "Keyfold Dec 02, 2026 (4).pdf"), "b");
    EXPECT_EQ(kf::core::readFile(target / "Keyfold Dec 02, 2026 (5).pdf"), "c");
    for (const auto& source : sources) EXPECT_FALSE(fs::exists(source)) << source;

    // A name refused or filed earlier in the job is not asked again; each name filed was asked just before.
    std::vector<std::string> asked;
    for (const auto& call : DeskLinkScript::calls("NameAvailable")) {
        // The name is the second argument of the journal line. Adding 3 steps over the comma, the
        // space and the opening quote, and the name then ends at the next quote.
        const auto open = call.find(", \"") + 3;
        asked.push_back(call.substr(open, call.find('"', open) - open));
    }
    // Five questions for three documents: b.pdf does not ask about (1) and (2) again, nor c.pdf
    // about (1) to (4).
    EXPECT_EQ(asked, (std::vector<std::string>{kPdfItem1, kPdfItem2, "Keyfold Dec 02, 2026 (3).pdf", "Keyfold Dec 02, 2026 (4).pdf",
                                               "Keyfold Dec 02, 2026 (5).pdf"}));
}

TEST_F(DeskLinkTransfer, AFolderThatIsGoneIsRebuiltBelowTheCurrentDocumentsFolder)
{
    struct Row {
        const char* why;
        // 0 stands for no invocation context: the host then answers E_NOINTERFACE and the profile
        // text plays no part.
        LONG type;
        std::string profile;
        std::function<void()> arrange;
        std::string defaultFolder, location, profileFolder;  // after the transfer; "<absent>" when not written
        fs::path landed;
    };
    const std::string old = "/old/Docs";
    const std::string docs = documentsFolder.string();
    // Rebasing swaps the stored Location for the current documents folder and keeps the rest of
    // the path. With Location "/old/Docs", the folder "/old/Docs/Scans/" becomes the documents
    // folder plus "/Scans/". The rows differ in whether a profile takes part, whether its key
    // exists and whether it has a folder of its own.
    const Row rows[] = {
        {"no profile: DefaultFolder rebased", 0, "",
         [&] { Key::create(HKEY_CURRENT_USER, kf::testing::kLinkKey).writeString("DefaultFolder", old + "/Scans/"); },
         docs + "/Scans/", docs, "<absent>", documentsFolder / "Scans"},
        {"a profile key without PP_DefaultFolder receives the rebased DefaultFolder", 1, "*P1*",
         [&] {
             Key::create(HKEY_CURRENT_USER, kf::testing::kLinkKey).writeString("DefaultFolder", old + "/Scans/");
             // Any value will do here: it makes the profile key exist while PP_DefaultFolder is
             // still missing, which is what sets this row apart from the one with *P3*.
             Key::create(HKEY_CURRENT_USER, std::string(kf::testing::kProfiles) + "\\*P1*").writeDword("PP_ScanToSelFolder", 0);
         },
         docs + "/Scans/", docs, docs + "/Scans/", documentsFolder / "Scans"},
        {"the profile's own folder wins and is rebased", 1, "*P2*",
         [&] {
             Key::create(HKEY_CURRENT_USER, kf::testing::kLinkKey).writeString("DefaultFolder", old + "/Scans/");
             // Both folders are stale in this row. Both get rebased, but the document lands in the
             // profile's one.
             Key::create(HKEY_CURRENT_USER, std::string(kf::testing::kProfiles) + "\\*P2*").writeString("PP_DefaultFolder", old + "/Mine/");
         },
         docs + "/Scans/", docs, docs + "/Mine/", documentsFolder / "Mine"},
        {"a profile key that does not exist receives an empty PP_DefaultFolder", 1, "*P3*",
         [&] { Key::create(HKEY_CURRENT_USER, kf::testing::kLinkKey).writeString("DefaultFolder", old + "/Scans/"); },
         docs + "/Scans/", docs, "", documentsFolder / "Scans"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // The transfer of the row before has written to both places, so they are emptied before
        // this row arranges its own values.
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0").deleteTree("LinkProfiles");
        Key::create(HKEY_CURRENT_USER, kf::testing::kContainer).deleteTree("RuriDidi Applications");
        // The transfer before stored the new location. Without putting the old one back, later
        // rows would have nothing to rebase.
        Key::create(HKEY_CURRENT_USER, kf::testing::kLinkKey).writeString("Location", old);
        row.arrange();
        host->type = row.type;
        host->profile = row.profile;
        const auto sources = documents({{"scan.pdf", "pdf bytes"}});

        ASSERT_EQ(transfer(), S_OK);
        EXPECT_EQ(kf::core::readFile(row.landed / kPdfItem1), "pdf bytes");
        // Three of the rows land in Scans. The item is removed so that the next one finds "(1)"
        // free again.
        fs::remove(row.landed / kPdfItem1);
        EXPECT_FALSE(fs::exists(sources[0]));
        EXPECT_EQ(linkValue("DefaultFolder"), row.defaultFolder);
        EXPECT_EQ(linkValue("Location"), row.location);
        const auto profileKey = Key::tryOpen(HKEY_CURRENT_USER, std::string(kf::testing::kProfiles) + "\\" + row.profile);
        // Without an invocation context the profile name is empty and names no profile key, so
        // that row reads as "<absent>" whatever the lookup found.
        EXPECT_EQ(profileKey && row.type ? profileKey->readString("PP_DefaultFolder").value_or("<absent>") : "<absent>", row.profileFolder);
    }
    // The old place is outside the temporary root, so a folder made there would also outlive the
    // test.
    EXPECT_FALSE(fs::exists("/old/Docs")) << "nothing is made at the old place";
}

TEST_F(DeskLinkTransfer, DeskLinksLocationFollowsTheStoredLocationExactly)
{
    const fs::path moved = root.path() / "Moved";
    fs::create_directories(moved / "Scans");
    Key link = Key::create(HKEY_CURRENT_USER, kf::testing::kLinkKey);
    // The configured folder exists below the stored location, so nothing is rebased here; the
    // stored location only has to be handed on to DeskLink.
    link.writeString("DefaultFolder", (moved / "Scans").string() + "/");
    link.writeString("Location", moved.string());
    documents({{"scan.pdf", "pdf bytes"}});
    ASSERT_EQ(transfer(), S_OK);
    EXPECT_EQ(kf::core::readFile(moved / "Scans" / kPdfItem1), "pdf bytes");
    EXPECT_EQ(DeskLinkScript::calls("SetFolderLocation"), (std::vector<std::string>{"SetFolderLocation(\"" + moved.string() + "\") = 0x00000000"}));

    // Now DeskLink's location is the stored one; a folder differing only in case is another folder.
    fs::create_directories(root.path() / "moved");
    // Only Location changes. DefaultFolder still names the folder below "Moved", which exists, so
    // what is tested is the comparison of the two locations.
    link.writeString("Location", (root.path() / "moved").string());
    // The transfer before moved the source away, so the file is made and listed anew for each
    // transfer.
    documents({{"scan.pdf", "pdf bytes"}});
    ASSERT_EQ(transfer(), S_OK);
    // The journal is not cleared in this test, so the count adds up: one call for "Moved" and a
    // second for "moved". The third transfer finds the locations equal and leaves it at 2.
    EXPECT_EQ(DeskLinkScript::calls("SetFolderLocation").size(), 2u);
    documents({{"scan.pdf", "pdf bytes"}});
    ASSERT_EQ(transfer(), S_OK);
    EXPECT_EQ(DeskLinkScript::calls("SetFolderLocation").size(), 2u) << "equal locations are left alone";
}

TEST_F(DeskLinkTransfer, AProfileTextThatIsNoKeyNameIsNeitherReadNorWritten)
{
    // The profile set below contains a backslash and so cannot be the name of one key. This key
    // bears the last part of that text, so a lookup that cut the text down to "Other" would show
    // up as a document in the wrong folder or a changed value.
    Key::create(HKEY_CURRENT_USER, std::string(kf::testing::kProfiles) + "\\Other").writeString("PP_DefaultFolder", "/elsewhere/");
    host->type = 1;
    host->profile = "..\\Other";
    const auto sources = documents({{"scan.pdf", "pdf bytes"}});
    ASSERT_EQ(transfer(), S_OK);
    EXPECT_EQ(kf::core::readFile(documentsFolder / "Keyfold Docs" / kPdfItem1), "pdf bytes") << "the link's own folder is used";
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, std::string(kf::testing::kProfiles) + "\\Other").readString("PP_DefaultFolder"), "/elsewhere/");
    // "Other" as the single subkey shows that no key was made for the unusable text either.
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kf::testing::kProfiles).subkeyNames(), (std::vector<std::string>{"Other"}));
}

TEST_F(DeskLinkTransfer, TheSelectedFolderIsUsedOnlyWhileDeskLinkRuns)
{
    const fs::path configured = documentsFolder / "Configured";
    const fs::path selected = documentsFolder / "Selected";
    fs::create_directories(configured);
    fs::create_directories(selected);
    // DeskLink would name this folder if asked. Each row then decides whether it is asked at all.
    DeskLinkScript::set("CurrentFolder", selected.string() + "/");
    Key link = Key::create(HKEY_CURRENT_USER, kf::testing::kLinkKey);
    link.writeString("DefaultFolder", configured.string() + "/");

    struct Row {
        const char* why;
        // The link's own flag and the profile's flag; one of them set to 1 is enough to use the
        // selected folder.
        DWORD linkFlag, profileFlag;
        bool running;
        fs::path landed;
    };
    const Row rows[] = {
        {"ScanToSelFolder 1 but DeskLink not running: the configured folder", 1, 0, false, configured},
        {"ScanToSelFolder 1 with DeskLink running", 1, 0, true, selected},
        {"PP_ScanToSelFolder 1 with DeskLink running", 0, 1, true, selected},
        {"both off with DeskLink running", 0, 0, true, configured},
    };
    host->type = 1;
    host->profile = "*P*";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        kf::testing::endDeskLinkStandIns();
        DeskLinkScript::clearJournal();
        link.writeDword("ScanToSelFolder", row.linkFlag);
        Key::create(HKEY_CURRENT_USER, std::string(kf::testing::kProfiles) + "\\*P*").writeDword("PP_ScanToSelFolder", row.profileFlag);
        // Declared outside the if so that the reference lasts through the transfer and is released
        // when the row ends.
        ComPtr<IRarevEzovApplication> running;
        if (row.running) running = startDeskLink();
        documents({{"scan.pdf", "pdf bytes"}});
        ASSERT_EQ(transfer(), S_OK);
        EXPECT_EQ(visibleFiles(row.landed), (std::vector<std::string>{kPdfItem1}));
        fs::remove(row.landed / kPdfItem1);
        // The current folder is not asked for when it will not be used: neither with the flag set
        // and DeskLink not running, nor with DeskLink running and both flags off.
        EXPECT_EQ(DeskLinkScript::calls("CurrentFolder").size(), row.landed == selected ? 1u : 0u);
    }
}

TEST_F(DeskLinkTransfer, AnEmptySessionStillMakesTheFolderAndFinishes)
{
    // This starts a list without adding a document. The session is therefore valid but empty,
    // unlike the session of 0 in a later test, which is a failure.
    setDocumentList({});
    ASSERT_EQ(transfer(), S_OK);
    EXPECT_TRUE(fs::is_directory(documentsFolder / "Keyfold Docs"));
    EXPECT_TRUE(DeskLinkScript::calls("Import").empty());
    EXPECT_EQ(DeskLinkScript::calls("FinishImports").size(), 1u);
}

// Each row: what goes wrong, the answer, which sources stay and which items exist afterwards.
TEST_F(DeskLinkTransfer, FailuresAnswerTheFailureAndKeepEveryDocumentNotFiled)
{
    const fs::path target = documentsFolder / "Keyfold Docs";
    struct Row {
        const char* why;
        std::function<void()> arrange;
        HRESULT expected;
        // True where the source must still exist after the transfer.
        std::vector<bool> kept;             // per source
        std::vector<std::string> items;     // in the target folder
    };
    // The rule behind the rows is that a source goes only after its own import was answered with
    // success. When DeskLink crashes after item 2 is complete, that answer is lost: item 2 exists
    // and b.pdf stays too, so a document may be there twice but is not lost. A failing
    // FinishImports comes when all the documents are filed, so it only lowers the answer to
    // S_FALSE.
    const Row rows[] = {
        {"a crash while importing document 2 of 3", [] { DeskLinkScript::fault("Import", 2, "crash-before"); },
         RPC_E_DISCONNECTED, {false, true, true}, {kPdfItem1}},
        {"a crash after item 2 is complete", [] { DeskLinkScript::fault("Import", 2, "crash-after"); },
         RPC_E_DISCONNECTED, {false, true, true}, {kPdfItem1, kPdfItem2}},
        {"an import refused", [] { DeskLinkScript::fault("Import", 1, "0x80070005"); },
         E_ACCESSDENIED, {true, true, true}, {}},
        {"no free item name after 998 tries", [] { DeskLinkScript::set("RefusedNames", "*"); },
         HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), {true, true, true}, {}},
        {"the last call fails after every document was filed", [] { DeskLinkScript::fault("FinishImports", 1, "0x80004005"); },
         S_FALSE, {false, false, false}, {kPdfItem1, kPdfItem2, "Keyfold Dec 02, 2026 (3).pdf"}},
        {"no folder service", [] { DeskLinkScript::fault("FolderService", 1, "0x80004002"); },
         E_NOINTERFACE, {true, true, true}, {}},
        {"loading never signalled: the transfer goes on", [] { DeskLinkScript::set("Loading", "never"); },
         S_OK, {false, false, false}, {kPdfItem1, kPdfItem2, "Keyfold Dec 02, 2026 (3).pdf"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        kf::testing::endDeskLinkStandIns();
        fs::remove_all(root.path() / "home/.local/share/RuriDidi/DeskLink");
        fs::remove_all(target);
        fs::create_directories(target);
        row.arrange();
        const auto sources = documents({{"a.pdf", "first"}, {"b.pdf", "second"}, {"c.pdf", "third"}});
        EXPECT_EQ(transfer(), row.expected);
        for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(fs::exists(sources[i]), row.kept[i]) << sources[i];
        EXPECT_EQ(visibleFiles(target), row.items);
        const char* contents[] = {"first", "second", "third"};
        // Items are numbered in the order of the documents and start in an empty folder, so item i
        // holds the text of source i.
        for (std::size_t i = 0; i < row.items.size(); ++i) EXPECT_EQ(kf::core::readFile(target / row.items[i]), contents[i]);
    }
}

TEST_F(DeskLinkTransfer, NoDocumentSessionOrNoDocumentsFolderFailsBeforeAnythingIsWritten)
{
    const auto sources = documents({{"a.pdf", "first"}});
    // The host now answers 0 in place of the broker's stamp, although the broker has a list with
    // one document.
    host->session = 0;
    EXPECT_EQ(transfer(), E_FAIL) << "a session of 0 cannot be walked";
    // AfterLoading is missing from the journal, so the session was checked before DeskLink was
    // asked to wait for its loading.
    EXPECT_TRUE(DeskLinkScript::calls("AfterLoading").empty());
    host->session.reset();

    // The Documents folder cannot be had: a file stands where it belongs.
    kf::testing::writeTestFile(documentsFolder, "not a folder");
    // The session is the broker's own again, so this failure comes from the file in the folder's
    // place. That file could be written only because the first attempt had not made the folder.
    EXPECT_EQ(transfer(), E_FAIL);
    EXPECT_TRUE(fs::exists(sources[0]));
    // "<absent>" is stricter than "<no key>": the link's key is there, and neither value was
    // written to it.
    EXPECT_EQ(linkValue("DefaultFolder"), "<absent>");
    EXPECT_EQ(linkValue("Location"), "<absent>");
}

TEST_F(DeskLinkTransfer, AMissingSourceStopsTheTransferAtThatDocument)
{
    const auto sources = documents({{"a.pdf", "first"}, {"b.pdf", "second"}});
    // The file is deleted after it was listed, so the broker still hands out its path.
    fs::remove(sources[0]);
    EXPECT_EQ(transfer(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The second document is good but comes after the missing one; the transfer does not skip
    // ahead to it.
    EXPECT_TRUE(fs::exists(sources[1]));
    // filesIn gives an empty list for a missing folder too, so this says nothing about whether the
    // folder was made.
    EXPECT_TRUE(visibleFiles(documentsFolder / "Keyfold Docs").empty());
}

TEST_F(DeskLinkTransfer, AnUnreachableDeskLinkFailsTheTransferAndTouchesNothing)
{
    struct Row {
        const char* why;
        std::function<void()> arrange;
        HRESULT expected;
    };
    // The class id as text names the registry key of the server. The first row replaces the
    // unnamed value below it, which holds the program to start.
    const std::string classText = CLSID_RarevEzovApplication.toString();
    const Row rows[] = {
        {"the registered program is missing",
         [&] { Key::open(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\" + classText + "\\LocalServer32", KEY_WRITE).writeString("", "/no/such/desklink"); },
         CO_E_SERVER_EXEC_FAILURE},
        {"the program exits before it offers its class", [] { DeskLinkScript::fault("Start", 0, "exit"); }, CO_E_SERVER_EXEC_FAILURE},
        {"DeskLink's interface is not to be had: no repair, no elevated run", [] { DeskLinkScript::fault("Create", 1, "0x80004002"); },
         E_NOINTERFACE},
        {"DeskLink not registered at all", [] { ASSERT_EQ(kf::testing::registerDeskLinkStandIn(false), 0); }, E_FAIL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Rows damage the registration, by a false program path or by removing it, so each one
        // begins with a complete one.
        ASSERT_EQ(kf::testing::registerDeskLinkStandIn(), 0);
        fs::remove_all(root.path() / "home/.local/share/RuriDidi/DeskLink");
        row.arrange();
        const auto sources = documents({{"a.pdf", "first"}});
        auto link = newLink();
        ULONG special = SH_TRANSFER_IN;
        // The link is called directly because transfer() also expects detection to succeed, which
        // these rows do not promise.
        EXPECT_EQ(link->ExecuteTransfer(kFirstRarevEzovLink, hostUnknown(), 0, &special), row.expected);
        EXPECT_TRUE(fs::exists(sources[0]));
        // The target folder is made only once DeskLink has been reached, so a failed start leaves
        // the documents folder without it.
        EXPECT_FALSE(fs::exists(documentsFolder / "Keyfold Docs"));
        EXPECT_FALSE(Key::tryOpen(HKEY_CLASSES_ROOT, "Interface\\" + IRarevEzovApplication::iid.toString())) << "DeskLink's registration is left alone";
        kf::testing::endDeskLinkStandIns();
    }
}

} // namespace
