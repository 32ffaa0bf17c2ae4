// The hand-off of finished documents to the link broker, through the test broker on the private bus.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/image/ImageFile.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "scan/LinkHandOff.h"
#include "scan/tests/TestLinkBrokerClass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace kf::scan;
using namespace kf::scan::testing;
namespace fs = std::filesystem;

namespace {

// The value only has to be a failure. The assertions look for the hand-off's own code for the call
// that failed, not for this result.
constexpr HRESULT kRefused = static_cast<HRESULT>(0x80004005);  // E_FAIL

// Each test hands documents over to the test broker and then reads back what the broker wrote
// down: testBrokerJournal() for the calls in order, deliveredFiles() for the files a link
// received. The journal numbers the deliveries from 1, with the own link first and the extra
// destinations after it.
class LinkHandOffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves SetUp before the event exists and keeps the test body from running,
        // but TearDown still runs.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ASSERT_TRUE(registerTestBroker());
        // An auto-reset event that starts unsignalled: a successful wait consumes the signal, and
        // several signals without a wait between them count as one.
        m_progress = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        // One level below the temporary folder, so that "moved out of the work folder" shows as a
        // change of path. handedOver() relies on this by taking the parent of m_work.
        m_work = kf::core::ensureFolder(kf::core::Folder::Temp) / "pages";
        fs::create_directories(m_work);
    }
    void TearDown() override
    {
        // The handle is still null when SetUp was left early.
        if (m_progress) CloseHandle(m_progress);
    }

    // Where the own link finds a document of the work folder: moved out into the temporary folder.
    fs::path handedOver(const fs::path& document) const { return m_work.parent_path() / document.filename(); }

    // A small decodable JPEG document in the job's work folder.
    fs::path makeDocument(const std::string& name)
    {
        // The width of 64 is what TwoJobsStagingTheSameNameKeepTheirOwnCopies uses to recognise
        // this document. The file is written straight into the work folder, so two calls with one
        // name give the same path.
        const fs::path file = m_work / name;
        kf::image::writeImage(file, kf::image::testing::makePage(64, 48, 150, true));
        return file;
    }

    // The own link signs as "Own" and the extra ones as "Extra1", "Extra2" and so on. Index 0 of
    // extraDestinations is therefore "Extra1", and it is delivery 2 when the own link reaches the
    // broker.
    LinkDestinations destinations(int extras)
    {
        LinkDestinations d;
        d.link = testBrokerSignature("Own");
        for (int i = 1; i <= extras; ++i) d.extraDestinations.push_back(testBrokerSignature("Extra" + std::to_string(i)));
        // The flag and the text go together: the journal line of the own InvokeLink is expected to
        // carry "Profile A".
        d.hasLinkConfig = 1;
        d.linkConfig = "Profile A";
        return d;
    }

    // The journal's method names per delivery, e.g. "1 StartDocumentList".
    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (const auto& line : testBrokerJournal()) {
            // Finds the second space, where the arguments begin. In "1 InvokeLink {Own}|1|Profile
            // A" the first space is at 1 and the second at 12, which leaves "1 InvokeLink". A line
            // without a second space gives npos and is kept whole.
            const auto space = line.find(' ', line.find(' ') + 1);
            out.push_back(line.substr(0, space));
        }
        return out;
    }

    HANDLE m_progress = 0;
    fs::path m_work;
};

// Follows one document through both kinds of delivery. The second argument is empty, so the
// document keeps its own file name everywhere.
TEST_F(LinkHandOffTest, DeliversTheDocumentToTheOwnLinkAndAStagedCopyToEachExtraDestination)
{
    const auto document = makeDocument("~KFAB12I001F.jpg");
    LinkHandOff handOff(destinations(1), m_progress);
    EXPECT_EQ(handOff.HandOffToLinkBroker(document.string(), ""), kHandOffDelivered);
    EXPECT_EQ(handOff.firstFailure(), kHandOffDelivered);

    // The own delivery is complete, InvokeLink included, before the extra one opens its list.
    const std::vector<std::string> expected{"1 StartDocumentList", "1 AddDocument2List", "1 InvokeLink",
                                            "2 StartDocumentList", "2 AddDocument2List", "2 InvokeLink"};
    EXPECT_EQ(calls(), expected);
    const auto journal = testBrokerJournal();
    // Fatal, because the lines below index the journal up to entry 4.
    ASSERT_EQ(journal.size(), 6u);
    EXPECT_NE(journal[1].find(handedOver(document).string()), std::string::npos)
        << "the own link gets the document itself, moved out of the work folder";
    EXPECT_FALSE(fs::exists(document));
    EXPECT_NE(journal[2].find("{Own}|1|Profile A -> 0x00000000"), std::string::npos) << journal[2];
    EXPECT_EQ(journal[2].find(CLSID_TestLinkBroker.toString()), std::string::npos)
        << "the link gets the signature without the broker's class id";
    // Cuts the path out of a line of the form "2 AddDocument2List <path> -> <result>". 17 is the
    // length of "AddDocument2List " with its space, so the path starts 17 past the match and ends
    // at the arrow.
    const fs::path staged = journal[4].substr(journal[4].find("AddDocument2List ") + 17,
                                              journal[4].find(" -> ") - journal[4].find("AddDocument2List ") - 17);
    EXPECT_EQ(staged.filename(), document.filename());
    // Two levels up: the first parent is the folder of this job alone, the second is the one
    // shared by the jobs of this destination.
    EXPECT_EQ(staged.parent_path().parent_path().filename(), "KF_" + stagingName(testBrokerSignature("Extra1")))
        << "staged below the destination's shared folder, in a folder of this job's own";

    EXPECT_EQ(deliveredFiles("Own"), std::vector<std::string>{document.filename().string()});
    EXPECT_EQ(deliveredFiles("Extra1"), std::vector<std::string>{document.filename().string()});
    // The staged path was read from the journal before this call. Finding the shared folder gone
    // proves that the job's folder inside it is gone too.
    handOff.removeEmptyFolders();
    EXPECT_FALSE(fs::exists(staged.parent_path().parent_path())) << "empty staging folders go after the deliveries";
    // A zero time-out only polls the event, so the signal must have been set during the hand-off.
    // It proves at least one signal, not how many.
    EXPECT_EQ(WaitForSingleObject(m_progress, 0), WAIT_OBJECT_0) << "progress is signalled";
}

// HandOffToLinkBroker answers with the result of the last delivery, while firstFailure() keeps the
// first code that was not a success. Each case fails the own delivery and lets the extra one
// succeed, so the two answers differ.
TEST_F(LinkHandOffTest, EachFailingCallGivesItsCodeAndALaterSuccessDoesNotHideIt)
{
    struct Case {
        const char* why;
        const char* method;  // failing call of the first delivery; null: none
        // An empty text keeps the signature that destinations() has set.
        std::string link;    // the own link; the extra destination always works
        DWORD firstFailure;
        std::vector<std::string> ownCalls;
    };
    // The own calls end with the one that fails: after a refused start no document is added, and
    // after a refused document the link is not invoked. The last two rows fail before the broker
    // is reached, so they expect no own call at all.
    const Case cases[] = {
        {"start refused", "StartDocumentList", "", kHandOffNoDocumentList, {"1 StartDocumentList"}},
        {"document refused", "AddDocument2List", "", kHandOffDocumentFailed, {"1 StartDocumentList", "1 AddDocument2List"}},
        {"link failed", "InvokeLink", "", kHandOffInvokeFailed,
         {"1 StartDocumentList", "1 AddDocument2List", "1 InvokeLink"}},
        {"head is no class id", nullptr, "{not a class id}{1D2C3B4A-5968-7A8B-9CAD-BECFD0E1F203}{Own}",
         kHandOffBadClassId, {}},
        {"class not registered", nullptr, "{0B0B0B0B-0000-4000-8000-0000000000AA}{1D2C3B4A-5968-7A8B-9CAD-BECFD0E1F203}{Own}",
         kHandOffNoBroker, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Gives each case an empty journal with numbers starting at 1 and no delivered files.
        // Without it the lists below would also hold the calls of the cases before.
        fs::remove_all(testBrokerFolder());
        if (c.method) failTestBrokerCall(c.method, 1, kRefused);
        const auto document = makeDocument("page.jpg");
        auto d = destinations(1);
        if (!c.link.empty()) d.link = c.link;
        LinkHandOff handOff(d, m_progress);
        // The extra destination (the last delivery) succeeds: the Part's answer would be 0.
        EXPECT_EQ(handOff.HandOffToLinkBroker(document.string(), ""), kHandOffDelivered);
        EXPECT_EQ(handOff.firstFailure(), c.firstFailure);
        auto expected = c.ownCalls;
        // The broker numbers only the deliveries that reach it. In "start refused" the own link
        // has used number 1 and the extra destination is 2; in "class not registered" the extra
        // destination is the first to arrive and is 1.
        const int extra = c.ownCalls.empty() ? 1 : 2;
        for (const char* method : {"StartDocumentList", "AddDocument2List", "InvokeLink"})
            expected.push_back(std::to_string(extra) + " " + method);
        EXPECT_EQ(calls(), expected);
        // This also holds for the two rows without an own call, so the move out of the work folder
        // does not depend on reaching the broker.
        EXPECT_TRUE(fs::exists(handedOver(document))) << "a failed own delivery leaves the document for the log and the user";
        EXPECT_EQ(deliveredFiles("Extra1"), std::vector<std::string>{"page.jpg"});
        // The next case hands over "page.jpg" again and must find that name free in the temporary
        // folder.
        fs::remove(handedOver(document));
    }
}

TEST_F(LinkHandOffTest, SignatureWithoutClosingBraceIsSkippedWithoutAnyCall)
{
    const auto document = makeDocument("page.jpg");
    // Without extra destinations, any line in the journal could only come from the own link.
    auto d = destinations(0);
    d.link = "";
    LinkHandOff handOff(d, m_progress);
    // A skipped destination does not count as a failure.
    EXPECT_EQ(handOff.HandOffToLinkBroker(document.string(), ""), kHandOffDelivered);
    EXPECT_TRUE(testBrokerJournal().empty());
    // Either place will do: the document must survive, but the test does not fix whether a skipped
    // delivery moves it.
    EXPECT_TRUE(fs::exists(document) || fs::exists(handedOver(document)));
}

TEST_F(LinkHandOffTest, AStagingCopyThatCannotBeWrittenFailsItsDeliveryBeforeTheLinkRuns)
{
    // A file where the destination's shared staging folder belongs: no copy can be made there.
    const auto d = destinations(1);
    // The same name that the first test reads from the journal: "KF_" and the staging name of the
    // destination's signature.
    const fs::path blocker = kf::core::ensureFolder(kf::core::Folder::Temp) / ("KF_" + stagingName(d.extraDestinations[0]));
    // The temporary stream is closed at the end of this statement, so the blocking file is there
    // before the hand-off begins.
    std::ofstream(blocker) << "not a folder";
    const auto document = makeDocument("page.jpg");
    LinkHandOff handOff(d, m_progress);
    // The failing delivery is the last one, so the return value and firstFailure() agree here,
    // unlike in the cases where the own link fails.
    EXPECT_EQ(handOff.HandOffToLinkBroker(document.string(), ""), kHandOffDocumentFailed);
    EXPECT_EQ(handOff.firstFailure(), kHandOffDocumentFailed);
    // The list of delivery 2 is opened before the copy is tried; once the copy fails, neither of
    // the other two calls follows.
    const std::vector<std::string> expected{"1 StartDocumentList", "1 AddDocument2List", "1 InvokeLink",
                                            "2 StartDocumentList"};
    EXPECT_EQ(calls(), expected) << "no link is given a path that was never written";
    EXPECT_EQ(deliveredFiles("Own"), std::vector<std::string>{"page.jpg"});
}

// Calls the staging steps directly instead of the whole hand-off, which holds both jobs at the
// moment when both copies exist.
TEST_F(LinkHandOffTest, TwoJobsStagingTheSameNameKeepTheirOwnCopies)
{
    // Two jobs of one destination, both handing over "page.jpg" before either link has run.
    const auto d = destinations(1);
    const auto first = makeDocument("page.jpg");
    LinkHandOff jobA(d, m_progress);
    const auto copyA = jobA.copyForDelivery(first, jobA.stagingFolder(0), "page.jpg");
    // A folder of its own lets the second document bear the same name without overwriting the
    // first.
    const fs::path other = m_work / "other";
    fs::create_directories(other);
    kf::image::writeImage(other / "page.jpg", kf::image::testing::makePage(80, 40, 150, false));
    LinkHandOff jobB(d, m_progress);
    const auto copyB = jobB.copyForDelivery(other / "page.jpg", jobB.stagingFolder(0), "page.jpg");
    // Both results are dereferenced below, so an empty one has to end the test here.
    ASSERT_TRUE(copyA && copyB);
    // The paths differ although the file names are equal, so the difference lies in the folders.
    EXPECT_NE(*copyA, *copyB);
    EXPECT_EQ(copyA->filename(), "page.jpg");
    EXPECT_EQ(copyB->filename(), "page.jpg");
    EXPECT_EQ(kf::image::readImage(*copyA).width(), 64) << "job A's copy is still job A's document";
    EXPECT_EQ(kf::image::readImage(*copyB).width(), 80);
}

TEST_F(LinkHandOffTest, ADocumentGoesToItsLinkUnderItsSecondNameWithoutReplacingAFileOfThatName)
{
    const auto document = makeDocument("~KFAB12I001F.jpg");
    LinkHandOff handOff(destinations(1), m_progress);
    // The second name comes without an extension; the document's own is added, which gives
    // "Invoice 7.jpg".
    EXPECT_EQ(handOff.HandOffToLinkBroker(document.string(), "Invoice 7"), kHandOffDelivered);
    EXPECT_EQ(deliveredFiles("Own"), std::vector<std::string>{"Invoice 7.jpg"});
    EXPECT_EQ(deliveredFiles("Extra1"), std::vector<std::string>{"Invoice 7.jpg"});
    EXPECT_FALSE(fs::exists(document)) << "the own link got the document itself, under its name";
    EXPECT_FALSE(fs::exists(m_work / "Invoice 7.jpg")) << "no copy is left beside the document";

    // A file of that name in the temporary folder stays as it is; the document takes the name in a
    // hand-over folder of the job's own.
    const auto second = makeDocument("~KFAB12I002F.jpg");
    const fs::path stranger = m_work.parent_path() / "Invoice 7.jpg";
    // copy_file throws when its target exists, so this line also needs the first "Invoice 7.jpg"
    // to have left the temporary folder.
    fs::copy_file(makeDocument("stranger.jpg"), stranger);
    const std::string strangerBytes = kf::core::readFile(stranger);
    EXPECT_EQ(handOff.HandOffToLinkBroker(second.string(), "Invoice 7"), kHandOffDelivered);
    EXPECT_EQ(kf::core::readFile(stranger), strangerBytes);
    // Nothing clears the broker's folder between the two hand-offs, so the list holds both
    // deliveries. The outer parentheses keep the macro from splitting its arguments at the comma
    // in the braces.
    EXPECT_EQ(deliveredFiles("Own"), (std::vector<std::string>{"Invoice 7.jpg", "Invoice 7_2.jpg"}));
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(LinkHandOffTest, HtmlDocumentCarriesItsCompanionFolderAndWaitsBeforeEachExtraDelivery)
{
    // The extension is in capitals on purpose: it must still be recognised as HTML.
    const fs::path document = m_work / "report.HTML";
    std::ofstream(document) << "<html><img src=\"report_Dir/a.png\"></html>";
    fs::create_directories(m_work / "report_Dir" / "nested");
    std::ofstream(m_work / "report_Dir" / "a.png") << "png";
    std::ofstream(m_work / "report_Dir" / "nested" / "b.png") << "png";
    std::vector<DWORD> waits;
    // The third argument takes the place of the real wait, so the durations are recorded and the
    // test does not spend the four seconds.
    LinkHandOff handOff(destinations(2), m_progress, [&](DWORD ms) { waits.push_back(ms); });
    EXPECT_EQ(handOff.HandOffToLinkBroker(document.string(), ""), kHandOffDelivered);
    // Three deliveries but two waits: the own link is not kept waiting.
    EXPECT_EQ(waits, (std::vector<DWORD>{2000, 2000}));
    for (std::size_t i = 0; i < 2; ++i) {
        // The companion folder is still in the staging folder after the link has run, so this
        // folder is not empty then.
        const fs::path staged = handOff.stagingFolder(i);
        EXPECT_TRUE(fs::exists(staged / "report_Dir" / "a.png"));
        EXPECT_FALSE(fs::exists(staged / "report_Dir" / "nested")) << "sub-folders are not carried along";
    }
    EXPECT_EQ(deliveredFiles("Extra2"), std::vector<std::string>{"report.HTML"});
    EXPECT_TRUE(fs::exists(m_work.parent_path() / "report_Dir" / "a.png")) << "the own link's document keeps its pictures beside it";
}

// Unlike a copy that cannot be written, a missing source does not stop the extra delivery early:
// its link is invoked with no document added, and the failure comes from that call.
TEST_F(LinkHandOffTest, MissingDocumentIsStillListedForTheOwnLinkAndFailsEveryDelivery)
{
    LinkHandOff handOff(destinations(1), m_progress);
    EXPECT_EQ(handOff.HandOffToLinkBroker((m_work / "gone.jpg").string(), ""), kHandOffInvokeFailed);
    const std::vector<std::string> expected{"1 StartDocumentList", "1 AddDocument2List", "1 InvokeLink",
                                            "2 StartDocumentList", "2 InvokeLink"};
    EXPECT_EQ(calls(), expected);
}

// A plain TEST, because these two functions need neither the bus nor the fixture's folders.
TEST(LinkHandOffNames, StagingNameAndConversionErrors)
{
    // The first opening brace is dropped, later ones stay, and closing braces, dashes, colons,
    // spaces and exclamation marks each become an underscore: "{B:2}" turns into "{B_2_". The text
    // without braces below comes back unchanged, even its space and slash.
    EXPECT_EQ(stagingName("{A-1}{B:2}{My Link!}"), "A_1_{B_2_{My_Link__");
    EXPECT_EQ(stagingName("no braces/at all"), "no braces/at all");
    // The mapping is a table and not a fixed offset: 1 to 3 move up by one, 7 goes down to 6, and
    // 0 and 8 stay.
    const std::pair<DWORD, DWORD> mapped[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {7, 6}, {8, 8}};
    for (const auto& [code, error] : mapped) EXPECT_EQ(conversionErrorForHandOff(code), error) << code;
}

} // namespace
