// Opening documents with the default program of their type, on a private desktop: its own data and
// config folders, the system's MIME database, entries and defaults of the test's own, a program that
// records its arguments.
#include "links/viewer/DocumentOpener.h"

#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using namespace kf::viewer;

namespace {

// Gives each test its own root folder, where the default of a type leads to a chosen condition: a
// working program, one without execute permission, a hidden entry, or an unreadable command. Plain
// text gets no default at all. The environment is set before the test body makes its opener, so
// the lookups see these entries and not the user's own.
class DocumentOpenerDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path root = m_root.path();
        setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
        fs::create_directories(root / "data");
        fs::create_directories(root / "sysconfig");
        fs::create_directory_symlink("/usr/share/mime", root / "data/mime");  // types resolve; no system entry leaks in

        m_records = root / "records";
        fs::create_directories(m_records);
        const fs::path recorder = root / "bin/record-args";  // xdg-mime reads the first word of Exec unquoted
        kf::testing::writeTestFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + m_records.string() + "/$$.tmp\"\n"
                                             "mv \"" + m_records.string() + "/$$.tmp\" \"" + m_records.string() + "/$$\"\n");
        fs::permissions(recorder, fs::perms::owner_all);
        kf::testing::writeTestFile(root / "bin/not-executable", "#!/bin/sh\n");
        fs::permissions(root / "bin/not-executable", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

        // This entry is the default for PDF only. It also lists image/bmp, which makes it the
        // other program to fall back on when the default bitmap program fails.
        entry("recorder.desktop", "Exec=" + recorder.string() + " %f\nMimeType=application/pdf;image/bmp;\n");
        entry("noexec.desktop", "Exec=" + (root / "bin/not-executable").string() + " %f\n");
        entry("hidden.desktop", "Exec=" + recorder.string() + " %f\nHidden=true\n");
        entry("broken.desktop", "Exec=" + recorder.string() + " \"%f\n");
        // A bitmap program that xdg-mime names, but that is gone by the time the document opens.
        kf::testing::writeTestFile(root / "bin/gone", "#!/bin/sh\n");
        // It must be executable at first, as xdg-mime would otherwise pass over it; the bitmap
        // test deletes it later.
        fs::permissions(root / "bin/gone", fs::perms::owner_all);
        entry("badbmp.desktop", "Exec=" + (root / "bin/gone").string() + " %f\nMimeType=image/bmp;\n");
        kf::testing::writeTestFile(root / "config/mimeapps.list",
                                   "[Default Applications]\napplication/pdf=recorder.desktop\nimage/png=noexec.desktop\n"
                                   "image/gif=hidden.desktop\nimage/tiff=broken.desktop\nimage/bmp=badbmp.desktop\n");
    }
    void TearDown() override
    {
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) unsetenv(name);
    }
    void entry(const std::string& id, const std::string& body)
    {
        kf::testing::writeTestFile(m_root.path() / "home/applications" / id, "[Desktop Entry]\nType=Application\nName=" + id + "\n" + body);
    }
    fs::path document(const std::string& name, const std::string& bytes)
    {
        const fs::path file = m_root.path() / "scans" / name;
        kf::testing::writeTestFile(file, bytes);
        return file;
    }
    // The arguments of every start the recorder saw, each start's lines joined by "|".
    std::vector<std::string> recordedStarts(std::size_t expected)
    {
        const auto count = [this] {
            return static_cast<std::size_t>(std::count_if(fs::directory_iterator(m_records), fs::directory_iterator(),
                                                          [](const auto& record) { return record.path().extension() != ".tmp"; }));
        };
        // At most 500 rounds of 10 ms, so about five seconds, before a missing record shows up as
        // a failed comparison; 0 expected starts means no wait.
        for (int i = 0; i < 500 && count() < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> starts;
        for (const auto& record : fs::directory_iterator(m_records)) {
            if (record.path().extension() == ".tmp") continue;
            std::ifstream in(record.path());
            std::string line, joined;
            while (std::getline(in, line)) joined += (joined.empty() ? "" : "|") + line;
            starts.push_back(joined);
        }
        // Left in directory order, which is unspecified, so it suits tests that expect no more
        // than one start.
        return starts;
    }

    kf::testing::TempRoot m_root;
    fs::path m_records;
};

TEST_F(DocumentOpenerDesktop, EachDocumentGetsTheTextOfItsOutcome)
{
    const std::string pdf = "%PDF-1.4\n";
    struct Case {
        const char* why;
        fs::path file;
        OpenText text;
    };
    const Case cases[] = {
        {"no such document", m_root.path() / "scans/missing.pdf", kTextNotFound},
        {"no default program for the type", document("notes.txt", "plain words\n"), kTextNoAssociation},
        // xdg-mime names no program that cannot run: such a default reads as none.
        {"a program without execute permission", document("a.png", "\x89PNG\r\n\x1a\n"), kTextNoAssociation},
        {"a hidden entry", document("a.gif", "GIF89a"), kTextAssociationBroken},
        {"an entry whose command cannot be read", document("a.tif", "II*\0"), kTextAssociationBroken},
    };
    DocumentOpener opener;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(opener.open(c.file).text, c.text);
    }
    EXPECT_TRUE(recordedStarts(0).empty());

    // The space in the name checks that the path stays one argument: split at the space, it would
    // be recorded with "a|b.pdf" at its end and not match.
    const fs::path opened = document("a b.pdf", pdf);
    EXPECT_EQ(opener.open(opened).text, kTextOpened);
    EXPECT_EQ(recordedStarts(1), std::vector<std::string>{opened.string()});
}

// Shows the fallback among bitmap programs. The default found for the first bitmap is deleted
// before the second opens; its start then fails, and recorder.desktop, which also lists image/bmp,
// takes over.
TEST_F(DocumentOpenerDesktop, AFailedBitmapTriesTheOtherBitmapPrograms)
{
    const fs::path bitmap = document("X.Bmp", "BM");
    // The same opener has to open both bitmaps, since it keeps the program it found for a type. A
    // new one would ask xdg-mime again, which passes over a program that is gone, so the failing
    // start would not be reached.
    DocumentOpener opener;
    EXPECT_EQ(opener.open(document("first.bmp", "BM")).text, kTextOpened) << "asks xdg-mime while the program is there";
    fs::remove(m_root.path() / "bin/gone");
    // bin/gone writes no record; emptying the folder makes sure that the one record awaited below
    // stems from the second bitmap.
    for (const auto& record : fs::directory_iterator(m_records)) fs::remove(record.path());
    EXPECT_EQ(opener.open(bitmap).text, kTextOpened);
    EXPECT_EQ(recordedStarts(1), std::vector<std::string>{bitmap.string()});
}

TEST_F(DocumentOpenerDesktop, StartFailuresBecomeTheirTexts)
{
    const fs::path pdf = document("a.pdf", "%PDF-1.4\n");
    struct Case {
        HRESULT startResult;
        OpenText text;
    };
    const Case cases[] = {
        {HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), kTextOutOfMemory},
        {E_ACCESSDENIED, kTextAccessDenied},
        {kf::core::hresultFromErrno(EIO), kTextOtherError},
    };
    for (const auto& c : cases) {
        // The start function given here returns the row's result and runs nothing, so the entry is
        // still looked up for real while the start fails on demand. It is handed over at
        // construction, hence a new opener per row.
        DocumentOpener opener([&c](const kf::shell::DesktopEntry&, const std::vector<fs::path>&) { return c.startResult; });
        const OpenOutcome outcome = opener.open(pdf);
        EXPECT_EQ(outcome.text, c.text);
        // The result must come back unchanged, because the log line for other errors takes its
        // number from it.
        EXPECT_EQ(outcome.startResult, c.startResult);
    }
}

TEST(DocumentExtension, UpperCasedFromTheFileNamesLastFullStop)
{
    // Only the part after the last slash counts, then its last full stop: page.tar.pdf gives .PDF,
    // while page gives nothing although its folder is called x.bmp.
    EXPECT_EQ(documentExtension("/scans/x.bmp/page.tar.pdf"), ".PDF");
    EXPECT_EQ(documentExtension("/scans/x.bmp/page"), "");
    EXPECT_EQ(documentExtension("/scans/a.Bmp"), ".BMP");
}

} // namespace
