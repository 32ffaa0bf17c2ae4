// The broker's object in-process, over the test link modules registered in a fresh root: the list, the
// invocations, the link cache as independent tools read it, and CD burns into an ISO file.
#include "LinkEngine/LinkBroker/CdBurn.h"
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "LinkEngine/LinkBroker/tests/BrokerScenarios.h"
#include "LinkEngine/LinkBroker/tests/LinkTestSupport.h"
#include "LinkEngine/LinkBroker/tests/TestLinks.h"
#include "interfaces/ILinkManagement.h"
#include "interfaces/LinkCacheRecord.h"
#include "interfaces/LinkSignature.h"
#include "platform/com/ClassTable.h"
#include "platform/com/PictureObject.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace kf::link::testing {
namespace {

// Adds nothing to its base and just gives these tests a suite name of their own. GoogleTest builds
// a new fixture object for each test, so the base constructor registers the link modules again
// every time and a test is free to uninstall them.
class LinkBrokerTest : public LinkRootTest {};

// checkWalk and checkInvocation hand back their findings as text instead of asserting. Each text
// becomes a non-fatal failure here, so one run shows all of them; an empty list passes.
void expectNoFailures(const std::vector<std::string>& failures)
{
    for (const auto& failure : failures) ADD_FAILURE() << failure;
}

TEST_F(LinkBrokerTest, ListsTheLinksInOrderAndWalksThemWithFreshSessions)
{
    const auto broker = CLinkBroker::make();
    expectNoFailures(checkWalk(*broker));
}

TEST_F(LinkBrokerTest, TheIconHandleNamesTheLinksOwnIconWhileTheObjectLives)
{
    auto broker = CLinkBroker::make();
    // get_LinkIcon takes no position, so it answers for the link the object currently stands on.
    // GetFirstLinkPosition puts it on the first link and must come before any such getter.
    LONG position = 0, session = 0;
    ASSERT_EQ(broker->GetFirstLinkPosition(&position, &session), S_OK);
    std::vector<OLE_HANDLE> handles;
    // The walk has to meet the links in exactly the order of expectedLinks(), because each turn
    // compares the current link with the entry at the same place.
    for (const ExpectedLink& link : expectedLinks()) {
        SCOPED_TRACE(link.name);
        OLE_HANDLE handle = 0;
        ASSERT_EQ(broker->get_LinkIcon(&handle), S_OK);
        handles.push_back(handle);
        // This reference lasts for one turn of the loop. When the broker is released below, the
        // test therefore holds no picture itself, and whether a handle still resolves depends on
        // the broker alone.
        const ComPtr<IPicture> icon = kf::com::pictureFromHandle(handle);
        ASSERT_TRUE(icon) << "handle " << handle << " names no picture";
        PictureBits bits;
        ASSERT_EQ(icon->GetBits(&bits), S_OK);
        // The test links draw each icon in a colour of their id, its first pixel transparent.
        EXPECT_EQ(bits.width, std::string_view(link.name) == "Huge picture" ? 4096 : 32);
        EXPECT_EQ(bits.height, bits.width);
        // Fatal, because the two lines after it index pixels 0 and 1.
        ASSERT_GE(bits.pixels.size(), 2u);
        EXPECT_EQ(bits.pixels[0], 0u);
        // Just pixel 1 is compared, so a reference icon made with 2 serves the 32 and the 4096
        // pixel icons alike.
        EXPECT_EQ(bits.pixels[1], testIcon(link.id, 2).pixels[1]) << "the colour of link " << link.id;
        // This is asserted after the last expected link too: stepping past the end still answers
        // S_OK. The end shows at the next getter, which is what countLinks uses to stop.
        ASSERT_EQ(broker->GetNextLinkPosition(&position, session), S_OK);
    }
    // Drops the one reference the test holds, so the object ends here, and with it the pictures
    // behind the handles collected above.
    broker.reset();
    for (const OLE_HANDLE handle : handles) EXPECT_FALSE(kf::com::pictureFromHandle(handle)) << "the object's icons are gone";
}

TEST_F(LinkBrokerTest, NumbersComponentsBesideTheBrokerFirstAndCountsThoseThatListNothing)
{
    const auto broker = CLinkBroker::make();
    const LinkList list = discoverLinks(static_cast<ILinkBroker*>(broker.get()));
    // Picture 1, Mail 2, Transfer 3, Odd 4, Pictureless 5 (no link listed), then the apart build.
    std::vector<LONG> orders;
    for (const LinkEntry& entry : list.links) orders.push_back(entry.order);
    // Links of one component share its number. Number 5 is missing because that component lists no
    // link but still uses up its place, so the single link of the apart build gets 6 and
    // besideCount below is 5, not 4.
    EXPECT_EQ(orders, (std::vector<LONG>{1, 1, 2, 2, 3, 3, 3, 4, 4, 4, 6}));
    EXPECT_EQ(list.besideCount, 5u);
    ASSERT_EQ(list.links.size(), expectedLinks().size());
    EXPECT_EQ(list.links.back().component, CLSID_ApartLinks);
    EXPECT_EQ(list.links.front().page, kPicturePage);
    // Index 2 is the first link of the component numbered 2, after the two links of component 1.
    EXPECT_EQ(list.links[2].page, GUID_NULL) << "E_NOTIMPL leaves the GUID as it was filled in";
}

TEST_F(LinkBrokerTest, HandsTheDocumentsAndTheInvokeContextToTheNamedLink)
{
    const auto broker = CLinkBroker::make();
    expectNoFailures(checkInvocation(*broker, transfersFile(), writeDocuments(2)));
}

TEST_F(LinkBrokerTest, ALinkOutsideTheLinkCategoryIsNotInvoked)
{
    const std::string apart = shortSignature(CLSID_ApartLinks, "Apart");
    // Makes a new broker for every call, since an object that has walked its links keeps that list
    // and would not notice the uninstall between the two calls.
    const auto invokeApart = [&] {
        const auto broker = CLinkBroker::make();
        LONG dlist = 0;
        // EXPECT rather than ASSERT: the lambda returns an HRESULT, and a failing ASSERT would
        // need a plain return without a value.
        EXPECT_EQ(broker->StartDocumentList(&dlist), S_OK);
        EXPECT_EQ(broker->AddDocument2List(writeDocuments(1)[0], dlist), S_OK);
        return broker->InvokeLink(apart, 1, "P");
    };
    ASSERT_EQ(invokeApart(), S_OK) << "the fixture's link delivers while it is in the category";
    // The removal does two jobs. It proves that the first delivery wrote the file, and it clears
    // the way so that a file found at the end could come only from the second call.
    ASSERT_TRUE(std::filesystem::remove(transfersFile()));
    // Its class stays registered and creatable; only the category no longer lists it.
    uninstallApartLinks();
    EXPECT_EQ(invokeApart(), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(transfersFile())) << "no transfer ran";
}

TEST_F(LinkBrokerTest, AnEmptyListKeepsThePreviousInvokeContext)
{
    // One object is used throughout, because the invoke context under test is kept per object.
    const auto broker = CLinkBroker::make();
    const auto documents = writeDocuments(1);
    LONG dlist = 0;
    ASSERT_EQ(broker->StartDocumentList(&dlist), S_OK);
    ASSERT_EQ(broker->AddDocument2List(documents[0], dlist), S_OK);
    ASSERT_EQ(broker->InvokeLink(shortSignature(CLSID_TransferLinks, "Transfer to Storage"), 1, "First"), S_OK);
    // A second start gives the object a new, empty list, so the document added above no longer
    // counts for the next invocation.
    ASSERT_EQ(broker->StartDocumentList(&dlist), S_OK);
    // Type and profile both differ from the first call. If the refused call had stored either one
    // before checking the list, the values read back below would show it.
    EXPECT_EQ(broker->InvokeLink(shortSignature(CLSID_TransferLinks, "Transfer to Storage"), 0, "Second"), E_INVALIDARG);
    LONG type = 0;
    BSTR profile;
    EXPECT_EQ(static_cast<ILinkManagement&>(*broker).GetInvokeContext(&type, &profile), S_OK);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(profile, "First");
}

// StartDocumentEnum gives out a stamp that GetNextDocument must be handed back. E_INVALIDARG
// answers a stamp that is out of date or a list without files, while E_FAIL means that a valid
// enumeration has run out.
TEST_F(LinkBrokerTest, DocumentEnumerationStampsAndEnds)
{
    const auto broker = CLinkBroker::make();
    ILinkManagement& management = *broker;
    LONG dlist = 0, stamp = 0, stale = 0;
    BSTR file;
    ASSERT_EQ(broker->StartDocumentList(&dlist), S_OK);
    // Starting an enumeration over an empty list succeeds; the refusal comes with the first
    // request for a document.
    EXPECT_EQ(management.StartDocumentEnum(&stamp), S_OK);
    EXPECT_EQ(management.GetNextDocument(&stamp, &file), E_INVALIDARG) << "an empty list";
    ASSERT_EQ(broker->StartDocumentList(&dlist), S_OK);
    ASSERT_EQ(broker->AddDocument2List("/a", dlist), S_OK);
    ASSERT_EQ(broker->AddDocument2List("", dlist), S_OK) << "a null file is kept as a null entry";
    ASSERT_EQ(management.StartDocumentEnum(&stale), S_OK);
    ASSERT_EQ(management.StartDocumentEnum(&stamp), S_OK);
    // Every start must give a different stamp, or the stale one could not be told from the current
    // one.
    EXPECT_NE(stamp, stale);
    EXPECT_EQ(management.GetNextDocument(&stale, &file), E_INVALIDARG) << "a stamp from before the latest enum";
    // Still the first file: the refused call with the stale stamp did not move the enumeration on.
    EXPECT_EQ(management.GetNextDocument(&stamp, &file), S_OK);
    EXPECT_EQ(file, "/a");
    EXPECT_EQ(management.GetNextDocument(&stamp, &file), S_OK);
    // The entry without a file name is handed out in its place with S_OK, so a caller must go by
    // the result code and not take an empty name for the end.
    EXPECT_EQ(file, "");
    EXPECT_EQ(management.GetNextDocument(&stamp, &file), E_FAIL) << "after the last file";
    EXPECT_EQ(management.GetNextDocument(nullptr, &file), E_POINTER);
}

TEST_F(LinkBrokerTest, ManagementAnswersTheSmallCalls)
{
    const auto broker = CLinkBroker::make();
    ILinkManagement& management = *broker;
    int dummy = 0;
    // Starts with a value other than the source text, so that the comparison after the loop proves
    // CopyText wrote it.
    BSTR copy = "untouched";
    const BSTR text = "text";
    // The calls run while the table is being filled, in the order written, as a braced list
    // guarantees. The loop below merely compares results, and copy already holds its final value
    // by then. The last row passes 0x12341000, whose low word is 0x1000; such a request is
    // answered with S_OK.
    const struct {
        const char* why;
        HRESULT got;
        HRESULT wanted;
    } cases[] = {
        {"BeginTransfer", management.BeginTransfer(0), E_NOTIMPL},
        {"Reserved7", management.Reserved7(0), E_NOTIMPL},
        {"Reserved9 null", management.Reserved9(nullptr), E_POINTER},
        {"Reserved9", management.Reserved9(&dummy), E_NOTIMPL},
        {"Reserved10 null", management.Reserved10(nullptr), E_POINTER},
        {"Reserved10", management.Reserved10(&dummy), E_NOTIMPL},
        {"CopyText", management.CopyText(7, &text, &copy), S_OK},
        {"CopyText without a target", management.CopyText(7, &text, nullptr), S_OK},
        {"Type 0 at creation", management.GetInvokeContext(&dummy, nullptr), E_NOINTERFACE},
        {"a burn request with another low word", management.ProcessSpecialHandling(0, 0x12341000), S_OK},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.wanted) << c.why;
    EXPECT_EQ(copy, "text");
    BSTR container;
    EXPECT_EQ(broker->GetStorageContainer(&container), S_OK);
    EXPECT_EQ(container, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0");
    EXPECT_EQ(broker->GetStorageContainer(nullptr), E_POINTER);
}

TEST_F(LinkBrokerTest, ComponentsInstalledLaterAppearOnlyForANewObject)
{
    const auto early = CLinkBroker::make();
    LONG position = 0, session = 0;
    // This walk comes before the uninstall, so the early object is sure to have built its list
    // while the apart component was still in the category.
    ASSERT_EQ(early->GetFirstLinkPosition(&position, &session), S_OK);
    uninstallApartLinks();
    const auto late = CLinkBroker::make();
    EXPECT_EQ(countLinks(*early), expectedLinks().size()) << "the early object keeps its list";
    // One fewer, because the apart component contributes a single link.
    EXPECT_EQ(countLinks(*late), expectedLinks().size() - 1) << "the new object walks the category again";
}

TEST_F(LinkBrokerTest, ARefreshOnAnObjectThatWalkedItsLinksWritesTheLinksAsTheyAreNow)
{
    // A page that removed an application refreshes the cache through the broker object it was shown by.
    const auto broker = CLinkBroker::make();
    // Makes the object build its list before the links go away. Without this the refresh would
    // have no older list that it could wrongly write out.
    ASSERT_EQ(countLinks(*broker), expectedLinks().size());
    unregisterAllTestLinks();
    ILinkManagement& management = *broker;
    // The refresh has to enumerate the category again and not write the list the object already
    // holds: the cache comes out empty while the walk below still counts every link.
    ASSERT_EQ(management.RefreshLinkCache(), S_OK);
    expectEmptyCacheReadByPython(
        (kf::core::folderPath(kf::core::Folder::UserAppData) / "LinkBroker 4.0" / "LinkCache.KF4").string());
    EXPECT_EQ(countLinks(*broker), expectedLinks().size()) << "the object's own walks keep its list";
}

TEST_F(LinkBrokerTest, NoComponentAnswersEFailAndStillStampsTheSession)
{
    unregisterAllTestLinks();
    const auto broker = CLinkBroker::make();
    // The position starts at -5, a value no walk is expected to give, to show that a failed call
    // leaves it alone. The session starts at 0 to show that it is stamped all the same.
    LONG position = -5, session = 0;
    EXPECT_EQ(broker->GetFirstLinkPosition(&position, &session), E_FAIL);
    EXPECT_NE(session, 0);
    EXPECT_EQ(position, -5);
    EXPECT_EQ(broker->GetFirstLinkPosition(nullptr, &session), E_POINTER);
    // Having no links is no error for the cache: the call succeeds and writes a cache with an
    // empty list.
    ASSERT_EQ(broker->CreateNewUserConfig(), S_OK);
    expectEmptyCacheReadByPython(
        (kf::core::folderPath(kf::core::Folder::UserAppData) / "LinkBroker 4.0" / "LinkCache.KF4").string());
}

TEST_F(LinkBrokerTest, WritesTheCacheThatIndependentToolsRead)
{
    const auto broker = CLinkBroker::make();
    ASSERT_EQ(broker->CreateNewUserConfig(), S_OK);
    const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readString(""), "LINKENGINE");
    EXPECT_EQ(key->readString("GUID"), CLSID_LinkBroker.toString());
    // The pattern gives ten characters and a terminator, which fit into 16. The day is taken in
    // local time, as the stored value is expected to be.
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%m/%d/%Y", std::localtime(&now));
    EXPECT_EQ(key->readString("LastEnum"), today);
    // A missing value becomes an empty string and fails the comparison below, instead of an empty
    // optional being read.
    const std::string cache = key->readString("LinkCache").value_or("");
    EXPECT_EQ(cache, (kf::core::folderPath(kf::core::Folder::UserAppData) / "LinkBroker 4.0" / "LinkCache.KF4").string());
    expectCacheReadByPython(cache);
    // A second refresh replaces the file rather than adding to it.
    ASSERT_EQ(broker->CreateNewUserConfig(), S_OK);
    expectCacheReadByPython(cache);
}

TEST_F(LinkBrokerTest, ACacheThatCannotBeWrittenIsReportedAndTheOldOneStays)
{
    // Creates the parent folder only. The cache's own folder is left for the broker to make, and
    // that is the step the first half of the test blocks.
    const auto folder = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "LinkBroker 4.0";
    // A file where the cache's folder belongs: the folder cannot be made.
    { std::ofstream(folder.string()) << "in the way"; }
    const auto broker = CLinkBroker::make();
    EXPECT_TRUE(FAILED(broker->CreateNewUserConfig()));
    // With the obstacle gone the same broker object succeeds, so a failed attempt leaves nothing
    // behind that blocks a later one.
    std::filesystem::remove(folder);

    ASSERT_EQ(broker->CreateNewUserConfig(), S_OK);
    const auto cache = folder / "LinkCache.KF4";
    // Taken before the cache is renamed, to check at the end that the failed write did not touch
    // the earlier content under its new name.
    const auto size = std::filesystem::file_size(cache);
    // The cache file's name taken by a folder: the new file cannot replace it, and that is reported.
    std::filesystem::rename(cache, folder / "kept.KF4");
    // Makes a folder with the cache's name and another folder inside it. A file cannot be renamed
    // over a directory, and since this one is not empty, a plain remove does not clear it either.
    std::filesystem::create_directories(cache / "blocker");
    EXPECT_TRUE(FAILED(broker->CreateNewUserConfig()));
    EXPECT_TRUE(std::filesystem::is_directory(cache / "blocker"));
    EXPECT_EQ(std::filesystem::file_size(folder / "kept.KF4"), size);
}

TEST_F(LinkBrokerTest, ABurnAnswerPutsTheStagedFilesOnTheDiscAndEmptiesStaging)
{
    const std::string iso = (root().path() / "disc.iso").string();
    const struct {
        const char* why;
        std::string address;
        bool burned;
    } cases[] = {
        {"writable ISO file", "stdio:" + iso, true},
        {"unwritable address", "stdio:" + (root().path() / "missing" / "disc.iso").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Both cases share one root, so the staging folder and the image of the case before are
        // cleared first. Otherwise the second case could find leftovers of the first.
        std::filesystem::remove_all(kf::core::folderPath(kf::core::Folder::UserAppData) / "CD Burning");
        std::filesystem::remove(iso);
        // The last argument 1 overwrites, so the second case replaces the address of the first. It
        // is set before the broker is made and the burn begins.
        setenv("KEYFOLD_CD_RECORDER", c.address.c_str(), 1);
        const auto broker = CLinkBroker::make();
        const auto documents = writeDocuments(2);
        LONG dlist = 0;
        ASSERT_EQ(broker->StartDocumentList(&dlist), S_OK);
        for (const auto& d : documents) ASSERT_EQ(broker->AddDocument2List(d, dlist), S_OK);
        // S_OK is expected in both cases: the call reports that the files were staged and the burn
        // taken on, not how it ended. The outcome shows only in the staging folder and the image.
        ASSERT_EQ(broker->InvokeLink(shortSignature(CLSID_TransferLinks, "Burn to CD"), 0, ""), S_OK);
        // The burn may still be running when InvokeLink returns. Looking at staging before this
        // wait could catch the files half way.
        waitForCdBurns();
        const auto staged = stagedNames();
        if (c.burned) {
            EXPECT_TRUE(staged.empty());
            EXPECT_EQ(isoFiles(c.address), (std::vector<std::string>{"/doc0.pdf", "/doc1.pdf"}));
        } else {
            EXPECT_EQ(staged, (std::vector<std::string>{"doc0.pdf", "doc1.pdf"})) << "a failed burn keeps every file";
        }
    }
    // The environment belongs to the whole test process and would otherwise outlast this test.
    unsetenv("KEYFOLD_CD_RECORDER");
}

} // namespace
} // namespace kf::link::testing
