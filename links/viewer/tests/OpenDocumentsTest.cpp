// The open-documents transfer on a private desktop: each document's outcome becomes its line of the job
// log, with the texts as the link's string table has them.
#include "links/viewer/OpenDocuments.h"
#include "links/viewer/testing/ViewerDesktop.h"

#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace fs = std::filesystem;
using namespace kf::viewer;
using kf::viewer::testing::ViewerDesktop;

namespace {

// Sets up one working program and several handlers that fail, each tied to a file type, so that a
// test picks an outcome by the name and bytes of the document it makes. A type listed in neither
// set of defaults, such as plain text, has no program.
class OpenDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string recorder = desktop.recorder().string();
        const fs::path bin = root.path() / "bin";
        // A handler file without execute permission: no one may run it, root included.
        kf::testing::writeTestFile(bin / "mode-0644", "#!/bin/sh\n");
        fs::permissions(bin / "mode-0644", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        // Executable, but with neither a #! line nor a binary header, so the system refuses to run
        // it as a format error; the CSV row below expects 193 for it.
        kf::testing::writeTestFile(bin / "no-program", "this is no program\n");
        fs::permissions(bin / "no-program", fs::perms::owner_all);

        for (const auto& [id, lines] : std::vector<std::pair<std::string, std::string>>{
                 {"recorder.desktop", "Exec=" + recorder + " %f\nMimeType=application/pdf;image/bmp;\n"},
                 {"hidden.desktop", "Exec=" + recorder + " %f\nHidden=true\n"},
                 {"mode0644.desktop", "Exec=" + (bin / "mode-0644").string() + " %f\n"},
                 {"missing.desktop", "Exec=" + (bin / "missing").string() + " %f\n"},
                 {"noprogram.desktop", "Exec=" + (bin / "no-program").string() + " %f\n"},
             }) {
            EXPECT_EQ(desktop.addEntry(id, lines), "") << id;
        }
        // The validator must object, yet the file stays in place because addEntry writes it before
        // checking, and the TIFF default relies on that.
        EXPECT_NE(desktop.addEntry("unsplittable.desktop", "Exec=" + recorder + " \"%f\n"), "") << "its quote is not closed";
        desktop.setDefaults({{"application/pdf", "recorder.desktop"}, {"image/gif", "hidden.desktop"}, {"image/tiff", "unsplittable.desktop"}});
        // Programs that cannot run, and an entry that is not there: xdg-mime names them from this list alone.
        desktop.setUncheckedDefaults({{"image/png", "absent.desktop"}, {"image/jpeg", "mode0644.desktop"}, {"application/rtf", "missing.desktop"},
                                      {"text/csv", "noprogram.desktop"}, {"image/bmp", "absent.desktop"}});
    }

    // Must stay above desktop: members are built in this order, and desktop's initialiser needs
    // the folder's path. In reverse, the desktop goes before its folder does.
    kf::testing::TempRoot root;
    ViewerDesktop desktop{root.path()};
};

// Each line is handed over as a view, so the callback copies it into a string of its own that
// outlasts the call.
std::vector<std::string> openAll(DocumentOpener& opener, const std::vector<std::string>& documents, HRESULT* hr)
{
    std::vector<std::string> lines;
    *hr = openDocuments(opener, documents, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

// One job runs through all the outcomes. The failing documents come first and the two that open
// come last, so their records prove that a failure does not end the job.
TEST_F(OpenDocumentsTest, EachDocumentLogsTheTextOfItsOutcomeAndTheOthersStillOpen)
{
    const auto doc = [this](const std::string& name, const std::string& bytes) { return desktop.document(name, bytes).string(); };
    const std::string pdf = doc("page one.pdf", "%PDF-1.4\n"), bitmap = doc("X.Bmp", "BM");
    struct Row {
        std::string document;
        std::string line;
    };
    // missing is only a path and no file is made for it. The TIFF bytes are given with their
    // length, 4, since a string built from the literal alone would end at the null, after II*.
    const std::string missing = (root.path() / "scans/gone.pdf").string(), txt = doc("notes.txt", "plain words\n"),
                      gif = doc("a.gif", "GIF89a"), tif = doc("a.tif", std::string("II*\0", 4)), png = doc("a.png", "\x89PNG\r\n\x1a\n"),
                      jpg = doc("a.jpg", "\xFF\xD8\xFF\xE0"), rtf = doc("a.rtf", "{\\rtf1 x}"), csv = doc("a.csv", "a,b\n");
    const auto broken = [](const std::string& path, const char* extension) {
        return "Cannot open the file '" + path + "'. Windows reports that its association with the " + extension +
               " file type is incomplete or invalid. This scan has been discarded. Please check the Windows file association and try scanning again.";
    };
    const Row rows[] = {
        {missing, "The scanned image '" + missing + "' could not be found."},
        {txt, "Cannot open the file '" + txt + "'. Windows does not have an application associated with the .TXT file type. This scan has been "
              "discarded. Please check the Windows file association and try scanning again."},
        {gif, broken(gif, ".GIF")},  // hidden
        {tif, broken(tif, ".TIF")},  // its command cannot be split
        {png, broken(png, ".PNG")},  // no such entry
        {jpg, "Cannot open the file '" + jpg + "'. Windows does not have an application associated with the .JPG file type, or you do not have "
              "permission to open the application for this file. This scan has been discarded. Please check the Windows file association and "
              "your user permissions, then try scanning again."},
        {rtf, "Error 2 occurred."},    // the program is missing
        {csv, "Error 193 occurred."},  // the program is no executable format
        {pdf, "Successfully opened the scanned document '" + pdf + "'."},
        // The default bitmap entry is not there; another entry that opens bitmaps is.
        {bitmap, "Successfully opened the scanned document '" + bitmap + "'."},
    };
    std::vector<std::string> documents, expected;
    for (const Row& row : rows) {
        documents.push_back(row.document);
        expected.push_back(row.line);
    }
    DocumentOpener opener;
    // Begins as the opposite of the expected result, so that a value left unwritten would fail the
    // check.
    HRESULT hr = S_OK;
    EXPECT_EQ(openAll(opener, documents, &hr), expected);
    EXPECT_EQ(hr, E_FAIL);
    // The PDF was opened first, but X.Bmp sorts ahead of page one.pdf because capital letters come
    // before small ones in byte order.
    EXPECT_EQ(desktop.recordedStarts(2), (std::vector<std::string>{bitmap, pdf})) << "sorted";
}

TEST_F(OpenDocumentsTest, AJobWhoseDocumentsAllOpenSucceeds)
{
    const std::vector<std::string> documents{desktop.document("one.pdf", "%PDF-1.4\n").string(), desktop.document("two.pdf", "%PDF-1.4\n").string()};
    DocumentOpener opener;
    HRESULT hr = E_FAIL;
    EXPECT_EQ(openAll(opener, documents, &hr).size(), 2u);
    EXPECT_EQ(hr, S_OK);
    // documents can be compared as it stands, since one.pdf already sorts before two.pdf.
    EXPECT_EQ(desktop.recordedStarts(2), documents);
}

TEST_F(OpenDocumentsTest, AStartThatFailsForWantOfMemoryOrOtherwiseIsTold)
{
    const std::string pdf = desktop.document("scan.pdf", "%PDF-1.4\n").string();
    struct Row {
        int error;
        std::string line;
    };
    // ENOMEM and EAGAIN share one text, as starting a process can report either when resources run
    // short. EIO has no text of its own, so its line shows the converted code, 29, and not the
    // errno value 5.
    const Row rows[] = {
        {ENOMEM, "You do not have sufficient memory available to launch the application associated with the .PDF file extension."},
        {EAGAIN, "You do not have sufficient memory available to launch the application associated with the .PDF file extension."},
        {EIO, "Error 29 occurred."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        DocumentOpener opener([&row](const kf::shell::DesktopEntry&, const std::vector<fs::path>&) { return kf::core::hresultFromErrno(row.error); });
        HRESULT hr = S_OK;
        EXPECT_EQ(openAll(opener, {pdf}, &hr), std::vector<std::string>{row.line});
        EXPECT_EQ(hr, E_FAIL);
    }
}

} // namespace
