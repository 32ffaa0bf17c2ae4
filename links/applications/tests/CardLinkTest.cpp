// The business-card link with the real broker object in this process, the real store and the real
// BizCard.exe stand-in. Program starts are recorded (not run) unless a test lets them run; the link's
// waits go through a sleeper that records them.
#include "links/applications/CardLink.h"
#include "links/applications/CardLinkPages.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "platform/ui/testing/ScriptedPresenters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

using namespace kf::applications;
using kf::registry::Key;
namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

namespace {

// Two halves of the registry: the link keeps its own records under HKEY_CURRENT_USER, one subkey
// for each program name, while detection reads what installed programs wrote under
// HKEY_LOCAL_MACHINE. Tests arrange the second and read back the first.
constexpr const char* kSettingsKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Newsoft Applications";
constexpr const char* kApplicationsKey = "software\\newsoft\\Applications";
const std::string kStandIn = (fs::path(KF_CARD_LINK_MODULE).parent_path() / "BizCard.exe").string();

// Records the link's waits and lets no time pass; a wait asks once whether the window is up.
class RecordingSleeper final : public Sleeper {
public:
    // With false, a wait is answered by a single question, which suits tests whose window is
    // either there already or never comes. With true, the wait really polls, which a window that
    // appears late needs; the sleeps stay recorded only.
    explicit RecordingSleeper(bool waitsForReal = false) : m_waitsForReal(waitsForReal) {}
    bool waitUntil(const std::function<bool()>& isReady, DWORD timeoutMs) override
    {
        // Noted before the question is asked, so a wait that times out leaves its entry too. The
        // text holds the bound, not the time spent.
        record.push_back("wait " + std::to_string(timeoutMs));
        return m_waitsForReal ? ClockSleeper().waitUntil(isReady, timeoutMs) : isReady();
    }
    void sleep(DWORD ms) override { record.push_back("sleep " + std::to_string(ms)); }
    std::vector<std::string> record;

private:
    bool m_waitsForReal;
};

// While it lives, programs really start instead of being recorded.
class RealStarts {
public:
    // An empty recorder switches recording off for the whole process, so the object's scope has to
    // cover the transfer under test and no more.
    RealStarts() { kf::shell::setLaunchRecorder({}); }
    ~RealStarts()
    {
        // Puts back a recorder that appends to the shared launches list, the one TransferRows
        // compares; without it, later tests in this process would start real programs.
        kf::shell::setLaunchRecorder([](const Argv& argv) { kf::ui::testing::scripted().launches.push_back(argv); });
    }
};

// The stand-in's journal lines, once there are at least count of them (bounded wait).
std::vector<std::string> journalLines(std::size_t count)
{
    // Reads the whole journal again on every round, since other processes append to it while this
    // one waits. On timeout it returns what it has, perhaps nothing, so callers have to assert the
    // size before they index the lines.
    const fs::path journal = kf::core::folderPath(kf::core::Folder::Logs) / "BizCard.journal";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::vector<std::string> lines;
    do {
        // The error_code overload keeps a journal that cannot be looked up yet from throwing; the
        // loop simply tries again.
        std::error_code ec;
        if (fs::exists(journal, ec)) {
            lines = kf::core::split(kf::core::readFile(journal), '\n');
            while (!lines.empty() && lines.back().empty()) lines.pop_back();
        }
        if (lines.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
}

bool waitUntilRunning(bool running)
{
    // Works in both directions: it waits for the window to appear or to vanish, and returns false
    // when the wanted state has not come within 10 seconds.
    return ClockSleeper().waitUntil([running] { return isCardAppRunning() == running; }, 10000);
}

// Gives each test a temporary root, a broker living in this process and an empty list of recorded
// starts. The tests then arrange the registry and the documents, make a link with a sleeper of
// their choice and hand it the broker through host().
class CardLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0);
        broker = kf::link::CLinkBroker::make();
        work = root.path() / "work";
        fs::create_directories(work);
        // The list is shared by the whole process, so starts recorded by an earlier test would
        // otherwise be counted in this one.
        kf::ui::testing::scripted().launches.clear();
    }

    // The cast names ILinkBroker first, so that IUnknown is reached through that one interface.
    // The pointer is borrowed: the fixture's broker member keeps the object alive.
    IUnknown* host() { return static_cast<ILinkBroker*>(broker.get()); }
    // Begins a fresh document list and adds the files in the order given. That order matters,
    // because a front and a back page form a card only when they stand next to each other. An
    // empty vector leaves a list without documents, which the last row of TransferRows uses.
    void setDocuments(const std::vector<std::string>& files)
    {
        ILinkBroker& client = *static_cast<ILinkBroker*>(broker.get());
        LONG list = 0;
        ASSERT_EQ(client.StartDocumentList(&list), S_OK);
        // A failed ASSERT here leaves only this helper; the calling test goes on and then fails on
        // its own expectations.
        for (const auto& f : files) ASSERT_EQ(client.AddDocument2List(f, list), S_OK);
    }
    // A business-card program file (a script that does nothing) in folder.
    static fs::path makeProgram(const fs::path& folder, std::string_view content = "#!/bin/sh\nexit 0\n")
    {
        const fs::path program = folder / "BizCard.exe";
        kf::testing::writeTestFile(program, content);
        // Detection passes over a file without execute permission. DetectionRows takes the
        // permission away in one row, so setting it on each call also repairs the file for the
        // next row.
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }
    ComPtr<CPrestoLink> newLink(const std::shared_ptr<Sleeper>& sleeper)
    {
        auto link = CPrestoLink::make();
        // The sleeper is shared with the test, which reads its record after the transfer.
        link->setSleeper(sleeper);
        return link;
    }
    std::string page(const std::string& name) { return (work / name).string(); }

    // Declared before the broker and therefore destroyed after it, so the folder tree outlasts the
    // broker.
    kf::testing::TempRoot root;
    ComPtr<kf::link::CLinkBroker> broker;
    fs::path work;
};

// Runs without the fixture, as the split works on path text alone: none of these pages exists on
// disk.
TEST(CardLinkPages, PairsFrontAndBackPagesAndKeepsThePathsAsTheyAre)
{
    struct Case {
        const char* why;
        std::vector<std::string> pages;
        std::vector<std::string> singles;
        std::vector<std::pair<std::string, std::string>> cards;
    };
    // A card needs an A page directly followed by a B page whose number is one higher, as with 7
    // and 8. In the second row 8B has no front before it and goes to the singles, then 9A and 10B
    // pair. In the long-number row 18446744073709551615 is the largest 64-bit value: adding one in
    // such a counter would give 0, and IB.JPG reads as page 0, so a wrapping counter would make a
    // false card.
    const Case cases[] = {
        {"a front page 7 and a back page 8 are one card", {"/s/I0007A.JPG", "/s/I0008B.JPG"}, {}, {{"/s/I0007A.JPG", "/s/I0008B.JPG"}}},
        {"a back page at the head is single; the pairing goes on with the next",
         {"/s/I0008B.JPG", "/s/I0009A.JPG", "/s/I0010B.JPG"}, {"/s/I0008B.JPG"}, {{"/s/I0009A.JPG", "/s/I0010B.JPG"}}},
        {"a front page followed by a front page is single", {"/s/I0007A.JPG", "/s/I0008A.JPG"}, {"/s/I0007A.JPG", "/s/I0008A.JPG"}, {}},
        {"numbers that do not follow on are no card", {"/s/I0007A.JPG", "/s/I0009B.JPG"}, {"/s/I0007A.JPG", "/s/I0009B.JPG"}, {}},
        {"one page is a single page", {"/s/I0007A.JPG"}, {"/s/I0007A.JPG"}, {}},
        {"lower-case names pair by an upper-cased copy and keep their spelling",
         {"/scans/i0007a.jpg", "/scans/i0008b.jpg"}, {}, {{"/scans/i0007a.jpg", "/scans/i0008b.jpg"}}},
        {"no digits after the last I reads as page 0, so page 1 is its back", {"/s/IA.JPG", "/s/I1B.JPG"}, {}, {{"/s/IA.JPG", "/s/I1B.JPG"}}},
        {"a page number too long for any counter pairs with nothing (no wrap to 0)",
         {"/s/I18446744073709551615A.JPG", "/s/IB.JPG"}, {"/s/I18446744073709551615A.JPG", "/s/IB.JPG"}, {}},
        {"a path without an extension is single", {"/s/I0007A", "/s/I0008B.JPG"}, {"/s/I0007A", "/s/I0008B.JPG"}, {}},
        {"a dot only as the first character is no extension", {".B", ".B"}, {".B", ".B"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Both lists are compared in full, so a page that is lost, doubled or put out of order
        // fails the row.
        const CardPages split = splitCardPages(c.pages);
        EXPECT_EQ(split.singles, c.singles);
        EXPECT_EQ(split.cards, c.cards);
    }
    // Asks the pair test directly about an empty path on either side, which no row of the table
    // has. The other path is in upper case, the form in which pages are compared.
    EXPECT_FALSE(IsFrontBackPair("", "/S/I0008B.JPG"));
    EXPECT_FALSE(IsFrontBackPair("/S/I0007A.JPG", ""));
}

// Each row arranges a different registry, then lets GetFirstLink detect the program and checks
// both the name it answers and the record it stores for the user.
TEST_F(CardLinkTest, DetectionRows)
{
    struct Case {
        const char* why;
        std::function<void(const fs::path& folder)> arrange;  // folder holds a BizCard.exe
        std::string name;                                      // empty: nothing found
    };
    const Case cases[] = {
        {"KeyName1 is cut before its parenthesis",
         [](const fs::path& folder) {
             // The name ends where the parenthesis begins: "Presto! BizCard(5.0)" gives "Presto!
             // BizCard", although the subkey is called "Presto! BizCard 5".
             auto key = Key::create(HKEY_LOCAL_MACHINE, std::string(kApplicationsKey) + "\\Presto! BizCard 5");
             key.writeString("Path1", folder.string());
             key.writeString("KeyName1", "Presto! BizCard(5.0)");
         },
         "Presto! BizCard"},
        {"without KeyName1 the subkey's name as it is spelt",
         [](const fs::path& folder) {
             // The capitals show two things: the subkey is recognised whatever its case, and its
             // spelling is carried over unchanged into the name.
             Key::create(HKEY_LOCAL_MACHINE, std::string(kApplicationsKey) + "\\PRESTO! BizCard 5").writeString("Path1", folder.string());
         },
         "PRESTO! BizCard 5"},
        {"other programs, a missing folder and a missing program file are passed over",
         [](const fs::path& folder) {
             // Each of the first three keys fails one check: number 1 has no Path1, number 2
             // points to a folder that does not exist, and PageManager has a good folder but is
             // another program. Only number 3 passes them all, so the search has to go on after a
             // miss.
             Key::create(HKEY_LOCAL_MACHINE, std::string(kApplicationsKey) + "\\Presto! BizCard 1").writeString("KeyName1", "No folder");
             Key::create(HKEY_LOCAL_MACHINE, std::string(kApplicationsKey) + "\\Presto! BizCard 2").writeString("Path1", (folder / "gone").string());
             Key::create(HKEY_LOCAL_MACHINE, std::string(kApplicationsKey) + "\\Presto! PageManager").writeString("Path1", folder.string());
             Key::create(HKEY_LOCAL_MACHINE, std::string(kApplicationsKey) + "\\Presto! BizCard 3").writeString("Path1", folder.string());
         },
         "Presto! BizCard 3"},
        {"a program file that is no executable is passed over",
         [](const fs::path& folder) {
             // The file stays in place and only its execute permission goes, so existence alone
             // must not be enough.
             fs::permissions(folder / "BizCard.exe", fs::perms::owner_read | fs::perms::owner_write);
             Key::create(HKEY_LOCAL_MACHINE, std::string(kApplicationsKey) + "\\Presto! BizCard 5").writeString("Path1", folder.string());
         },
         ""},
        {"the older layout: TARGETDIR, the whole subkey name without a parenthesis",
         [](const fs::path& folder) {
             // No Applications key exists in this row, which is what makes detection turn to the
             // older place directly below newsoft.
             Key::create(HKEY_LOCAL_MACHINE, "software\\newsoft\\Presto! BizCard 4").writeString("TARGETDIR", folder.string());
         },
         "Presto! BizCard 4"},
        {"the older layout cuts the subkey name before a parenthesis",
         [](const fs::path& folder) {
             Key::create(HKEY_LOCAL_MACHINE, "software\\newsoft\\Presto! BizCard(old)").writeString("TARGETDIR", folder.string());
         },
         "Presto! BizCard"},
        {"the older layout is read only when the newer key is missing",
         [](const fs::path& folder) {
             // An empty Applications key is enough to rule out the older layout: the choice
             // depends on the key being there, not on a program being found in it.
             Key::create(HKEY_LOCAL_MACHINE, kApplicationsKey);
             Key::create(HKEY_LOCAL_MACHINE, "software\\newsoft\\Presto! BizCard 4").writeString("TARGETDIR", folder.string());
         },
         ""},
        {"a display name with a backslash would name other keys: the subkey's name stands instead",
         [](const fs::path& folder) {
             // The name becomes a subkey of the settings key, where each backslash would open
             // another level. Such a KeyName1 is dropped as a whole, not trimmed, and the subkey's
             // own name is used.
             auto key = Key::create(HKEY_LOCAL_MACHINE, std::string(kApplicationsKey) + "\\Presto! BizCard 5");
             key.writeString("Path1", folder.string());
             key.writeString("KeyName1", "..\\..\\Hijacked");
         },
         "Presto! BizCard 5"},
        {"nothing registered", [](const fs::path&) {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Rows share one registry, so both sides are emptied first. Without this, an earlier row's
        // installation could be detected again, and its stored record would break the check for
        // exactly one subkey.
        Key::open(HKEY_LOCAL_MACHINE, "software", KEY_ALL_ACCESS).deleteTree("newsoft");
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon").deleteTree("Keyfold 4.0");
        const fs::path folder = root.path() / "BizCard";
        const fs::path program = makeProgram(folder);
        c.arrange(folder);

        auto link = newLink(std::make_shared<RecordingSleeper>());
        ULONG first = 0;
        const HRESULT hr = link->GetFirstLink(host(), &first);
        // Opened only after GetFirstLink, because that call is what creates the key when a program
        // is found.
        const auto settings = Key::tryOpen(HKEY_CURRENT_USER, kSettingsKey);
        if (c.name.empty()) {
            EXPECT_EQ(hr, E_FAIL);
            // When nothing is found the settings key may be missing or empty; either way no record
            // may have been written.
            EXPECT_TRUE(!settings || settings->subkeyNames().empty());
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(first, kFirstCardLink);
        BSTR name;
        ASSERT_EQ(link->GetLinkName(kFirstCardLink, &name), S_OK);
        EXPECT_EQ(name, c.name);
        ASSERT_TRUE(settings);
        // Comparing the whole list also catches a record stored under a wrong name or beside a
        // second one.
        EXPECT_EQ(settings->subkeyNames(), std::vector<std::string>{c.name}) << "one record, at the records level";
        const Key record = Key::open(HKEY_CURRENT_USER, std::string(kSettingsKey) + "\\" + c.name);
        EXPECT_EQ(record.readString("ExecutablePath"), program.string());
        // The values a newly detected program starts with. The two warm-ups are milliseconds and
        // turn up again as "sleep 2000" and "sleep 5000" in the transfer tests.
        EXPECT_EQ(record.readString("SupportedFormats"), "BMP");
        EXPECT_EQ(record.readDword("Presentation"), 0u);
        EXPECT_EQ(record.readDword("AppWarmupSimplex"), 2000u);
        EXPECT_EQ(record.readDword("AppWarmupDuplex"), 5000u);
    }
}

// Follows the link's list through its two states: after GetFirstLink it holds the detected program
// only, and once a transfer has been asked for it holds the stored records as well.
TEST_F(CardLinkTest, AnswersPerPositionAndReadsTheStoredRecordsBeforeRefusingAPosition)
{
    const fs::path program = makeProgram(root.path() / "BizCard");
    Key::create(HKEY_LOCAL_MACHINE, std::string(kApplicationsKey) + "\\Presto! BizCard 5").writeString("Path1", program.parent_path().string());
    // A record from earlier use whose program is neither registered nor on disk, so it can reach
    // the list only by being read from the settings.
    auto stored = Key::create(HKEY_CURRENT_USER, std::string(kSettingsKey) + "\\Old Card Reader");
    stored.writeString("ExecutablePath", "/opt/old/BizCard.exe");
    stored.writeString("SupportedFormats", "TIF,JPG,HTML");

    auto link = newLink(std::make_shared<RecordingSleeper>());
    ULONG first = 0;
    ASSERT_EQ(link->GetFirstLink(host(), &first), S_OK);
    ASSERT_EQ(link->records().size(), 1u) << "enumeration lists only the detected program";
    ULONG next = 0;
    // Two different refusals: the first position is valid but has nothing after it yet, while 5 is
    // no position in the list at all.
    EXPECT_EQ(link->GetNextLink(kFirstCardLink, &next), E_INVALIDARG);
    EXPECT_EQ(link->GetNextLink(5, &next), E_FAIL);
    // Starts at a value that is neither answer, so a method that leaves it untouched cannot pass.
    LONG flag = -1;
    EXPECT_EQ(link->get_AcceptStack(kFirstCardLink, &flag), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(link->get_AcceptAll(kFirstCardLink, &flag), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(link->get_Image_JPEG(kFirstCardLink, &flag), S_OK);
    EXPECT_EQ(flag, 0) << "BMP only";
    // Starts as a real GUID to prove that the method clears its out parameter even though it
    // answers E_NOTIMPL.
    GUID guid = CLSID_PrestoLink;
    EXPECT_EQ(link->GetPropertiesGUID(&guid), E_NOTIMPL);
    EXPECT_EQ(guid, GUID_NULL);
    ULONG type = 0;
    EXPECT_EQ(link->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, kCardLinkType);

    ULONG special = SH_TRANSFER_IN;
    EXPECT_EQ(link->ExecuteTransfer(kFirstCardLink + 5, host(), 0, &special), E_INVALIDARG);
    // One detected program plus two stored records. GetFirstLink had already saved the detected
    // program, so it appears twice: at the first position and again among the stored ones.
    ASSERT_EQ(link->records().size(), 3u) << "the stored records were appended before the position was refused";
    EXPECT_EQ(link->records()[0].name, "Presto! BizCard 5") << "the detected program keeps the first position";
    EXPECT_EQ(link->GetNextLink(kFirstCardLink, &next), S_OK);
    EXPECT_EQ(next, kFirstCardLink + 1);
    // "Old Card Reader" sorts before "Presto! BizCard 5", which puts it directly behind the
    // detected program.
    const ULONG old = kFirstCardLink + 1;  // the stored records follow in name order
    BSTR name;
    ASSERT_EQ(link->GetLinkName(old, &name), S_OK);
    ASSERT_EQ(name, "Old Card Reader");
    // The answers come from the record's SupportedFormats, "TIF,JPG,HTML": TIF and HTML are listed
    // and give 1, while nothing in the list stands for RTL, which gives 0.
    EXPECT_EQ(link->get_Image_TIFF_G4(old, &flag), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(link->get_Text_HTML(old, &flag), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(link->get_Text_RTL(old, &flag), S_OK);
    EXPECT_EQ(flag, 0);
    ComPtr<IPicture> picture;
    EXPECT_EQ(link->GetLinkPresentation(old, picture.put()), E_FAIL) << "a program file that is gone has no icon";
    // Still the detected program and the old record: the refused transfer and the missing program
    // file took nothing away from the store.
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kSettingsKey).subkeyNames().size(), 2u) << "records are never removed";
}

// Runs whole transfers and compares every program start and every wait, each in its exact order.
TEST_F(CardLinkTest, TransferRows)
{
    // The file has to exist for detection, but it is not run here: the starts go to the recorder.
    const fs::path program = makeProgram(root.path() / "BizCard");
    Key::create(HKEY_LOCAL_MACHINE, std::string(kApplicationsKey) + "\\Presto! BizCard 5").writeString("Path1", program.parent_path().string());
    const std::string p = program.string();
    struct Case {
        const char* why;
        bool windowUp;
        std::vector<std::string> pages;
        std::vector<Argv> starts;
        std::vector<std::string> waits;
    };
    // The names decide the pairing. Page 1A finds no 2B behind it, and "scan two.jpg" also shows
    // that a path with a space stays one argument.
    const std::string s1 = page("I0001A.JPG"), s2 = page("scan two.jpg"), s3 = page("I0005A.JPG");
    const std::string f3 = page("I0003A.JPG"), b4 = page("I0004B.JPG"), f7 = page("i0007a.jpg"), b8 = page("i0008b.jpg");
    // In the third row the pages 1A, 3A, 4B, "scan two", 5A, 7a, 8b split into three singles and
    // the cards 3/4 and 7/8. The bare start brings the window up, the singles follow together,
    // then the cards. As soon as there is a single page the warm-up is the simplex one, 2000, even
    // with cards to follow; cards alone take 5000.
    const Case cases[] = {
        {"one page: the window never comes, so the 10 s bound, then the simplex warm-up", false, {s1},
         {{p}, {p, s1}}, {"wait 10000", "sleep 2000"}},
        {"one card: the duplex warm-up, then the pause after the card", false, {f3, b4},
         {{p}, {p, "/d", f3, b4}}, {"wait 10000", "sleep 5000", "sleep 5000"}},
        {"three singles and two cards: the singles in one start, then a start per card, each followed by the pause", false,
         {s1, f3, b4, s2, s3, f7, b8},
         {{p}, {p, s1, s2, s3}, {p, "/d", f3, b4}, {p, "/d", f7, b8}},
         {"wait 10000", "sleep 2000", "sleep 5000", "sleep 5000"}},
        {"the program runs already: no start of its own, no warm-up", true, {s1, f3, b4},
         {{p, s1}, {p, "/d", f3, b4}}, {"sleep 5000"}},
        {"no document: nothing is started", false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kf::ui::testing::scripted().launches.clear();
        HANDLE window = 0;
        if (c.windowUp) {
            // A named event plays the part of the program's window. It is never signalled: that an
            // object of this name exists is what makes the program count as running.
            window = CreateEvent(nullptr, FALSE, FALSE, "BizCard5.0");
            ASSERT_NE(window, 0u);
        }
        setDocuments(c.pages);
        const auto sleeper = std::make_shared<RecordingSleeper>();
        auto link = newLink(sleeper);
        ULONG first = 0;
        ASSERT_EQ(link->GetFirstLink(host(), &first), S_OK);
        ULONG special = SH_TRANSFER_IN;
        EXPECT_EQ(link->ExecuteTransfer(first, host(), 0, &special), S_OK);
        // Closing the last handle removes the event. If it stayed open, the next row would find
        // the program running and skip the first start.
        if (window) CloseHandle(window);
        EXPECT_EQ(kf::ui::testing::scripted().launches, c.starts);
        EXPECT_EQ(sleeper->record, c.waits);
    }
}

// Calls StartCardApp directly with a hand-made record, so the choice of warm-up is tested without
// detection or a broker.
TEST_F(CardLinkTest, StartWaitsForTheWindowThenTheWarmUpOfTheKindOfPages)
{
    CardAppRecord record;
    record.ExecutablePath = "/opt/bizcard/BizCard.exe";
    // Two unlike values, neither of them a default, so the recorded sleep shows which field was
    // read.
    record.AppWarmupSimplex = 111;
    record.AppWarmupDuplex = 222;
    struct Case {
        const char* why;
        bool forSinglePages;
        LONG simplex;
        std::vector<std::string> waits;
    };
    // In the last row -1 turned into an unsigned DWORD would be 4294967295 milliseconds, a sleep
    // of about 49 days. It has to be held at 0 first; the sleep is still called and recorded.
    const Case cases[] = {
        {"single pages follow: the simplex warm-up", true, 111, {"wait 10000", "sleep 111"}},
        {"only cards follow: the duplex warm-up", false, 111, {"wait 10000", "sleep 222"}},
        {"a negative warm-up is no wait at all (never the longest one)", true, -1, {"wait 10000", "sleep 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        record.AppWarmupSimplex = c.simplex;
        RecordingSleeper sleeper;
        EXPECT_EQ(StartCardApp(record, c.forSinglePages, sleeper), S_OK);
        EXPECT_EQ(sleeper.record, c.waits);
    }
}

TEST_F(CardLinkTest, AProgramThatCannotStartFailsTheTransferWithoutWaiting)
{
    // A program file that is executable but no program: every start of it fails.
    const fs::path program = makeProgram(root.path() / "BizCard", "this is no program\n");
    Key::create(HKEY_LOCAL_MACHINE, std::string(kApplicationsKey) + "\\Presto! BizCard 5").writeString("Path1", program.parent_path().string());
    // One single page and two cards, so a link that went on after a failed start would have
    // several more places to leave a wait or a pause in the record.
    setDocuments({page("I0001A.JPG"), page("I0003A.JPG"), page("I0004B.JPG"), page("I0005A.JPG"), page("I0006B.JPG")});
    // Needed because the recorder only notes a start and never tries the file, so the failure
    // would not show.
    const RealStarts realStarts;
    const auto sleeper = std::make_shared<RecordingSleeper>();
    auto link = newLink(sleeper);
    ULONG first = 0;
    ASSERT_EQ(link->GetFirstLink(host(), &first), S_OK);
    ULONG special = SH_TRANSFER_IN;
    const HRESULT hr = link->ExecuteTransfer(first, host(), 0, &special);
    EXPECT_TRUE(FAILED(hr)) << "the pages reached nobody: " << kf::core::nameForHResult(hr);
    EXPECT_EQ(sleeper->record, std::vector<std::string>{}) << "no window wait, no warm-up and no pause after a start that failed";
}

TEST_F(CardLinkTest, TheStandInRegistersItselfTakesATransferAndJournalsIt)
{
    int status = -1;
    const std::string output = kf::testing::programOutput({kStandIn, "--register"}, &status, true);
    ASSERT_EQ(status, 0) << output;
    const Key registration = Key::open(HKEY_LOCAL_MACHINE, std::string(kApplicationsKey) + "\\Presto! BizCard 5");
    EXPECT_EQ(registration.readString("Path1"), fs::path(kStandIn).parent_path().string());
    // There is no parenthesis in this name, so the link takes it over whole.
    EXPECT_EQ(registration.readString("KeyName1"), "Presto! BizCard 5");

    // The window comes up late: the transfer's wait has to last until it is up.
    kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns" / "BizCard.ini",
                               "[BizCard]\nWindowDelayMs=700\n");
    const std::string single = page("note.jpg"), front = page("I0003A.JPG"), back = page("I0004B.JPG");
    // The contents matter only by length: 5, 5 and 8 bytes, the sizes the journal has to report
    // further down.
    kf::testing::writeTestFile(single, "12345");
    kf::testing::writeTestFile(front, "front");
    kf::testing::writeTestFile(back, "the back");
    setDocuments({single, front, back});
    {
        // Lives in an inner block so that recording is back on as soon as the transfer is over.
        const RealStarts realStarts;
        // The wait has to be real here: the window needs 700 ms, so a single question straight
        // after the start would find nothing. The warm-up and the pause are still only recorded,
        // which keeps the test short.
        const auto sleeper = std::make_shared<RecordingSleeper>(true);
        auto link = newLink(sleeper);
        ULONG first = 0;
        ASSERT_EQ(link->GetFirstLink(host(), &first), S_OK);
        BSTR name;
        ASSERT_EQ(link->GetLinkName(first, &name), S_OK);
        EXPECT_EQ(name, "Presto! BizCard 5");
        ComPtr<IPicture> picture;
        EXPECT_EQ(link->GetLinkPresentation(first, picture.put()), S_OK) << "the program file's icon";
        ULONG special = SH_TRANSFER_IN;
        EXPECT_EQ(link->ExecuteTransfer(first, host(), 0, &special), S_OK);
        // 10000 is the bound of the wait, which ends as soon as the window is up. The single page
        // selects the 2000 warm-up, and 5000 is the pause after the card.
        EXPECT_EQ(sleeper->record, (std::vector<std::string>{"wait 10000", "sleep 2000", "sleep 5000"}));
        EXPECT_TRUE(isCardAppRunning()) << "the transfer waited for the late window";
    }
    // Four runs, one line each: the registration, the window's start, the single page and the
    // card.
    const auto lines = journalLines(4);
    ASSERT_EQ(lines.size(), 4u);
    // Cut before the pid, which differs from run to run. This line is sure to be the first, since
    // the registration had ended before the transfer began.
    EXPECT_EQ(lines[0].substr(0, lines[0].find(",\"pid\"")), "{\"argv\":[\"" + kStandIn + "\",\"--register\"]");
    // The other three lines come from separate processes that may write in a different order, so
    // they are looked for anywhere in the journal.
    const auto hasLine = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(hasLine("{\"argv\":[\"" + kStandIn + "\"],")) << "the window's start";
    EXPECT_TRUE(hasLine("\"pages\":[{\"path\":\"" + single + "\",\"size\":5}]"));
    EXPECT_TRUE(hasLine("{\"argv\":[\"" + kStandIn + "\",\"/d\",\"" + front + "\",\"" + back + "\"]"));
    EXPECT_TRUE(hasLine("\"pages\":[{\"path\":\"" + front + "\",\"size\":5},{\"path\":\"" + back + "\",\"size\":8}]"));

    // The window's process was started by the transfer and goes on running; left alone, it would
    // make later tests find the program running.
    EXPECT_EQ(kf::testing::runProgram({kStandIn, "--quit"}), 0);
    EXPECT_TRUE(waitUntilRunning(false)) << "--quit ends the window";
}

TEST_F(CardLinkTest, TheStandInRefusesWhatItCannotTake)
{
    const std::string present = page("I0003A.JPG");
    kf::testing::writeTestFile(present, "front");
    struct Case {
        const char* why;
        Argv arguments;
        int status;
        std::string journalled;
    };
    // Status 1 means a page could not be found, 2 that the number of pages after /d was wrong, and
    // 0 that the page was taken. The page in the /d rows exists, so only the count can be the
    // reason for refusing.
    const Case cases[] = {
        {"a page that is not there", {page("missing.jpg")}, 1, "{\"path\":\"" + page("missing.jpg") + "\",\"refused\":\"no such file\"}"},
        {"a card of one page", {"/d", present}, 2, "\"refused\":\"/d takes exactly two pages\""},
        {"a card of three pages", {"/d", present, present, present}, 2, "\"refused\":\"/d takes exactly two pages\""},
        {"a page it takes", {present}, 0, "{\"path\":\"" + present + "\",\"size\":5}"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.why);
        Argv argv{kStandIn};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(kf::testing::runProgram(argv), c.status);
        // Every run adds one line, refused or not, so after row i there are i + 1 lines and the
        // last one belongs to this row.
        const auto lines = journalLines(i + 1);
        ASSERT_EQ(lines.size(), i + 1);
        EXPECT_NE(lines.back().find(c.journalled), std::string::npos) << lines.back();
    }
}

TEST_F(CardLinkTest, AKilledStandInNoLongerCountsAsRunning)
{
    // A window left over from elsewhere would let the wait below succeed before this process had
    // put up its own.
    ASSERT_FALSE(isCardAppRunning());
    const int pid = kf::testing::startProgram({kStandIn});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntilRunning(true)) << "the stand-in put its window up";
    ::kill(pid, SIGKILL);
    EXPECT_EQ(kf::testing::waitProgram(pid), 128 + SIGKILL);
    EXPECT_FALSE(isCardAppRunning());
}

TEST_F(CardLinkTest, TheModuleRegistersTheLinkClass)
{
    // Registers the built module itself, so the keys below come from its own registration and not
    // from the test.
    ASSERT_EQ(kf::com::runRegistrar({KF_CARD_LINK_MODULE}), 0);
    // The name without a version points through CurVer to the versioned one, which lets a client
    // find the current class.
    EXPECT_EQ(Key::open(HKEY_CLASSES_ROOT, "TrvKF4.CustomLink.CardLink\\CurVer").readString(""), "TrvKF4.CustomLink.CardLink.1");
    const std::string clsid = "CLSID\\{296C39B9-FED1-4C39-8AE2-1A35F550621C}";
    EXPECT_EQ(Key::open(HKEY_CLASSES_ROOT, clsid).readString(""), "PrestoLink Class");
    EXPECT_EQ(Key::open(HKEY_CLASSES_ROOT, clsid + "\\InprocServer32").readString("ThreadingModel"), "Apartment");
    EXPECT_TRUE(Key::tryOpen(HKEY_CLASSES_ROOT, clsid + "\\Implemented Categories\\{9943682D-E5EE-4BEB-A82D-E19DADFCAC62}"));
    ComPtr<IPictavoLink> link;
    // Creates the link by its class id as a client would, where the other tests call
    // CPrestoLink::make. That proves the registered entries lead to an object that answers
    // IPictavoLink.
    ASSERT_EQ(CoCreateInstance(CLSID_PrestoLink, nullptr, CLSCTX_ALL, IID_IPictavoLink, link.putVoid()), S_OK);
    ULONG type = 0;
    EXPECT_EQ(link->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, kCardLinkType);
}

} // namespace
