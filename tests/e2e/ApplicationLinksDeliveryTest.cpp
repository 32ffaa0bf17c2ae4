// The business-card and PDF application links as a press reaches them: the real LinkBroker program on the
// test's private bus loads the link modules through the class table and hands them the job's documents;
// the business-card link starts the real BizCard.exe stand-in, the PDF link a fake "AcroRd32.exe".
#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Taken from the card link module's own folder, and kept as a string because the same text is
// expected as the first argument of every start in the journal.
const std::string kStandIn = (fs::path(KF_CARD_LINK_MODULE).parent_path() / "BizCard.exe").string();

// The lines of a file once it holds at least count of them (bounded wait); what it holds otherwise.
Lines linesOf(const fs::path& file, std::size_t count, int timeoutMs)
{
    // A steady clock, so a change of the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Lines lines;
    // The body runs before the deadline is looked at, so the file is read at least once even with
    // a timeout of 0.
    do {
        std::error_code ec;
        if (fs::exists(file, ec)) {
            lines = kf::core::split(kf::core::readFile(file), '\n');
            while (!lines.empty() && lines.back().empty()) lines.pop_back();
        }
        // The count is only a minimum: with count 4 and five lines in the file, all five are
        // returned, so the caller's own size check catches a start too many.
        if (lines.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
}

// "{"argv":[...]" of a journal line: the command line it was started with.
std::string argvOf(const std::string& journalLine) { return journalLine.substr(0, journalLine.find(",\"pid\"")); }

std::string argvText(const Lines& argv)
{
    // Arguments a and b give {"argv":["a","b"]. The outer brace stays open because argvOf cuts a
    // journal line just before its pid. Nothing is escaped, so arguments must hold no quotes or
    // backslashes.
    std::string text = "{\"argv\":[";
    for (std::size_t i = 0; i < argv.size(); ++i) text += (i ? ",\"" : "\"") + argv[i] + "\"";
    return text + "]";
}

class ApplicationLinksDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        // The broker's widgets draw offscreen.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        work = root.path() / "work";
        fs::create_directories(work);
    }
    void registerAndStartBroker(const char* linkModule)
    {
        // An ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
        // to stop the test as well. The status starts at -1, so a command that never sets it
        // counts as failed.
        for (const Lines& command : {Lines{KF_REGSVR, KF_REGISTRY_MODULE}, Lines{KF_REGSVR, linkModule}, Lines{KF_LINK_BROKER, "-RegServer"}}) {
            int status = -1;
            const std::string output = kf::testing::programOutput(command, &status, true);
            ASSERT_EQ(status, 0) << command[0] << ": " << output;
        }
        // CLSCTX_LOCAL_SERVER puts the broker in another process, so this process registers the
        // interface's remoting before it asks for the object.
        kf::link::registerLinkBrokerRemoting();
        ASSERT_EQ(CoCreateInstance(CLSID_LinkBroker, nullptr, CLSCTX_LOCAL_SERVER, IID_ILinkBroker, broker.putVoid()), S_OK);
    }
    std::string document(const std::string& name, const std::string& bytes)
    {
        kf::testing::writeTestFile(work / name, bytes);
        return (work / name).string();
    }
    void setDocuments(const Lines& files)
    {
        LONG list = 0;
        ASSERT_EQ(broker->StartDocumentList(&list), S_OK);
        for (const auto& f : files) ASSERT_EQ(broker->AddDocument2List(f, list), S_OK);
    }

    // Members go in reverse order: the broker reference is released first, then endBroker is
    // destroyed, and the temporary root goes last.
    kf::testing::TempRoot root;
    kf::testing::EndLaunchedServersOnExit endBroker;
    ComPtr<ILinkBroker> broker;
    fs::path work;
};

TEST_F(ApplicationLinksDelivery, TheCardLinkStartsTheStandInOnceForTheSinglesAndOnceForTheCard)
{
    ASSERT_NO_FATAL_FAILURE(registerAndStartBroker(KF_CARD_LINK_MODULE));
    // This start writes the journal's first line, which is why the comparison below keeps line one
    // in place.
    ASSERT_EQ(kf::testing::runProgram({kStandIn, "--register"}), 0);
    const std::string s1 = document("note 1.jpg", "one"), s2 = document("note 2.jpg", "two"), s3 = document("note 3.jpg", "three");
    const std::string front = document("card I0003A.jpg", "front"), back = document("card I0004B.jpg", "back");
    // The two card sides sit between the singles, so the expected starts show that the link parts
    // the two kinds and keeps the order within each.
    setDocuments({s1, front, back, s2, s3});

    ASSERT_EQ(broker->InvokeLink("{296C39B9-FED1-4C39-8AE2-1A35F550621C}{Presto! BizCard 5}", 0, ""), S_OK);

    const fs::path journal = kf::core::folderPath(kf::core::Folder::Logs) / "BizCard.journal";
    const Lines lines = linesOf(journal, 4, 30000);
    // The journal has already been read, so a line that this start might add is not counted among
    // the four.
    EXPECT_EQ(kf::testing::runProgram({kStandIn, "--quit"}), 0);
    ASSERT_EQ(lines.size(), 4u) << "--register, the window, the singles and the card";
    Lines starts;
    std::transform(lines.begin(), lines.end(), std::back_inserter(starts), argvOf);
    // Only the --register line has a fixed place. The other three starts may be journalled in any
    // order, so both lists are sorted from the second line on.
    std::sort(starts.begin() + 1, starts.end());
    Lines expected{argvText({kStandIn, "--register"}), argvText({kStandIn}), argvText({kStandIn, s1, s2, s3}),
                   argvText({kStandIn, "/d", front, back})};
    std::sort(expected.begin() + 1, expected.end());
    EXPECT_EQ(starts, expected);
    const auto cardLine = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("\"/d\"") != std::string::npos; });
    ASSERT_NE(cardLine, lines.end());
    // The sizes are the byte counts written above, 5 for "front" and 4 for "back". The match also
    // proves that the front comes directly before the back.
    EXPECT_NE(cardLine->find("\"size\":5},{\"path\":\"" + back + "\",\"size\":4}"), std::string::npos) << *cardLine;
}

TEST_F(ApplicationLinksDelivery, ThePdfLinkStartsTheReaderOncePerDocument)
{
    // A fake Acrobat Reader that writes down the document it was started with.
    const fs::path folder = root.path() / "Adobe Reader";
    const fs::path started = root.path() / "reader-starts.txt";
    // "$*" joins all arguments into one line and >> appends, so a single start with both documents
    // would leave one long line and fail the comparison.
    kf::testing::writeTestFile(folder / "AcroRd32.exe", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + started.string() + "'\n");
    fs::permissions(folder / "AcroRd32.exe", fs::perms::owner_all);
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Adobe\\Acrobat Reader\\9.0\\InstallPath").writeString("", folder.string());
    ASSERT_NO_FATAL_FAILURE(registerAndStartBroker(KF_READER_LINK_MODULE));
    const Lines documents{document("scan 1.pdf", "%PDF-1.4 one"), document("scan 2.pdf", "%PDF-1.4 two")};
    setDocuments(documents);

    ASSERT_EQ(broker->InvokeLink("{283A93C0-9CA9-42E1-B7D9-045ED5A9E50F}{Acrobat Reader 9.0}", 0, ""), S_OK);

    Lines lines = linesOf(started, 2, 30000);
    // The two starts may write in either order. The documents are listed in ascending order
    // already, so only the recorded lines need sorting.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, documents) << "one start per document, each with that document alone";
}

} // namespace
