// Saves that fail: each answers its HRESULT, leaves the target as it was and no companion beside it, and
// the document can still be saved afterwards.
#include "pdf/PdfWriter.h"
#include "pdf/tests/PdfTesting.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kf::pdf;
using namespace kf::pdf::testing;

// Turns the writer's exception into a value the tables can compare. Only HResultError is caught;
// another exception goes on to the caller.
HRESULT save(const PdfDocument& doc, const fs::path& target)
{
    try {
        saveDocument(doc, target);
        return S_OK;
    } catch (const kf::core::HResultError& e) {
        return e.hresult();
    }
}

// Saves in a child process whose files may not grow beyond limit bytes, and answers its HRESULT.
HRESULT saveUnderFileSizeLimit(const PdfDocument& doc, const fs::path& target, rlim_t limit)
{
    // The pipe must exist before the fork so that both processes hold it; it brings the child's
    // HRESULT back to the parent.
    int result[2];
    if (::pipe(result) != 0) return E_FAIL;
    // The size limit is set in the child alone, so the parent can still write files of full size
    // afterwards.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);   // the write then fails with EFBIG instead of ending the process
        const rlimit cap{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &cap);
        // The result goes out as raw bytes, and the pipe is not subject to the file size limit.
        // The child then leaves through _exit, which skips the exit handlers and buffered output
        // it inherited from the test program.
        const HRESULT hr = save(doc, target);
        (void)!::write(result[1], &hr, sizeof hr);
        ::_exit(0);
    }
    ::close(result[1]);
    // The parent has closed its own write end by now, so a child that dies without answering makes
    // read return 0 instead of waiting for ever. That shows up as E_UNEXPECTED, as does a short
    // read.
    HRESULT hr = E_UNEXPECTED;
    if (::read(result[0], &hr, sizeof hr) != static_cast<ssize_t>(sizeof hr)) hr = E_UNEXPECTED;
    ::close(result[0]);
    ::waitpid(child, nullptr, 0);
    return hr;
}

// The test calls breakIt, saveIt and restore in that order on one document. After restore the same
// document must save successfully, so whatever breakIt damages in it has to be mended there.
struct FailureCase {
    const char* why;
    // Breaks something and answers the target to save to; restore() mends it again.
    std::function<fs::path(PdfDocument&, const fs::path& folder)> breakIt;
    // Either save itself or the variant that runs in a child under a size limit.
    std::function<HRESULT(const PdfDocument&, const fs::path&)> saveIt;
    HRESULT expected;
    std::function<void(PdfDocument&)> restore;
};

// Carries the store's content from breakIt to restore, which are separate functions with no other
// place to share it.
std::string g_storeBytes;

// The two size limits cut the same document at different points: 3000 bytes lets some pages
// through, 100 stops the file before the first one.
const FailureCase kFailureCases[] = {
    {"a write cut among the pages by the file size limit",
     [](PdfDocument&, const fs::path& folder) { return folder / "limited.pdf"; },
     [](const PdfDocument& doc, const fs::path& target) { return saveUnderFileSizeLimit(doc, target, 3000); },
     HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), [](PdfDocument&) {}},
    {"a write cut before the first page",
     [](PdfDocument&, const fs::path& folder) { return folder / "limited.pdf"; },
     [](const PdfDocument& doc, const fs::path& target) { return saveUnderFileSizeLimit(doc, target, 100); },
     HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), [](PdfDocument&) {}},
    {"no file name",
     [](PdfDocument&, const fs::path&) { return fs::path(); },
     save, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), [](PdfDocument&) {}},
    {"the image store truncated behind the writer",
     [](PdfDocument& doc, const fs::path& folder) {
         // The store has no name in the folder: only its descriptor reaches it.
         const int store = doc.store().descriptor();
         // Seeking to the end gives the store's size, and the string is made that long before
         // pread fills it.
         g_storeBytes.assign(static_cast<std::size_t>(::lseek(store, 0, SEEK_END)), '\0');
         EXPECT_EQ(::pread(store, g_storeBytes.data(), g_storeBytes.size(), 0), static_cast<ssize_t>(g_storeBytes.size()));
         // Only the file shrinks; the document is not told. The save therefore runs into the end
         // of the store while fetching image data.
         EXPECT_EQ(::ftruncate(store, static_cast<off_t>(g_storeBytes.size() / 2)), 0);
         return folder / "truncated.pdf";
     },
     save, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF),
     [](PdfDocument& doc) {
         // The store is open for appending: emptied, then written whole again.
         const int store = doc.store().descriptor();
         // Without this the appended copy would land behind the remaining half, and the images
         // would no longer be at their old offsets.
         EXPECT_EQ(::ftruncate(store, 0), 0);
         EXPECT_EQ(::write(store, g_storeBytes.data(), g_storeBytes.size()), static_cast<ssize_t>(g_storeBytes.size()));
     }},
    {"a file of that name exists",
     [](PdfDocument&, const fs::path& folder) {
         kf::testing::writeTestFile(folder / "taken.pdf", "someone else's file");
         return folder / "taken.pdf";
     },
     save, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), [](PdfDocument&) {}},
    {"a missing folder",
     [](PdfDocument&, const fs::path& folder) { return folder / "missing" / "document.pdf"; },
     save, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), [](PdfDocument&) {}},
    {"JPEG 2000 pages under PDF/A",
     [](PdfDocument& doc, const fs::path& folder) {
         // The page goes in while the setting is PDFCOMPAT_15 and the setting changes afterwards,
         // so it is the save that meets a JPEG 2000 page under PDF/A.
         doc.options.Compatibility = PDFCOMPAT_15;
         addJpxPage(doc);
         doc.options.Compatibility = PDFCOMPAT_A;
         return folder / "pdfa.pdf";
     },
     save, E_INVALIDARG, [](PdfDocument& doc) { doc.options.Compatibility = PDFCOMPAT_15; }},
};

TEST(SaveFailure, FailedSaveLeavesNothingAndTheDocumentStillSaves)
{
    for (const auto& c : kFailureCases) {
        SCOPED_TRACE(c.why);
        kf::testing::TempRoot root;
        const fs::path folder = root.path() / "out";
        fs::create_directories(folder);
        // Each case gets its own folder and document, so damage from one case cannot reach the
        // next.
        PdfDocument doc(fixedEnvironment());
        for (int i = 0; i < 4; ++i) addDctPage(doc);
        addStripPage(doc);
        const fs::path target = c.breakIt(doc, folder);
        // Listed after breakIt, so a file that breakIt itself put there counts as belonging in the
        // folder.
        const auto before = filesIn(folder);
        // Stays empty when nothing exists at the target, and the content check below is then
        // skipped.
        const std::string old = fs::exists(target) ? kf::core::readFile(target) : std::string();

        EXPECT_EQ(c.saveIt(doc, target), c.expected);
        EXPECT_EQ(filesIn(folder), before) << "no companion or partial file is left";
        if (!old.empty()) {
            EXPECT_EQ(kf::core::readFile(target), old);
        }

        // Mending comes before the second save, which goes to a new name because an existing
        // target is refused.
        c.restore(doc);
        const fs::path again = folder / "again.pdf";
        // An ASSERT leaves the whole test, so a failure here also skips the remaining cases.
        ASSERT_EQ(save(doc, again), S_OK);
        EXPECT_TRUE(passesQpdfCheck(again));
    }
}

TEST(SaveFailure, SavingTwiceGivesTwoValidFiles)
{
    kf::testing::TempRoot root;
    PdfDocument doc(fixedEnvironment());
    addDctPage(doc);
    addStripPage(doc);
    ASSERT_EQ(save(doc, root.path() / "first.pdf"), S_OK);
    ASSERT_EQ(save(doc, root.path() / "second.pdf"), S_OK);
    EXPECT_TRUE(passesQpdfCheck(root.path() / "second.pdf"));
    // Equal bytes need the fixed clock. The GUID source changes its answer after the first call,
    // so equality also demands that both files carry the same GUIDs.
    EXPECT_EQ(kf::core::readFile(root.path() / "second.pdf"), kf::core::readFile(root.path() / "first.pdf"))
        << "object numbers and offsets start afresh with every save";

    // A page added between the saves continues the image names.
    addDctPage(doc);
    // This document has already been saved twice, so the check also covers adding pages after a
    // save.
    ASSERT_EQ(save(doc, root.path() / "third.pdf"), S_OK);
    EXPECT_TRUE(passesQpdfCheck(root.path() / "third.pdf"));
    EXPECT_NE(kf::core::readFile(root.path() / "third.pdf").find("/Name/Im4/"), std::string::npos);
}

TEST(SaveFailure, OffsetsBeyondTenDigitsAreRefusedNotWrittenWrong)
{
    // An entry has ten digits for the offset and twenty bytes in all, line end included.
    // 9,999,999,999 is the largest offset that fits. The second argument has eleven digits in both
    // calls, so only the object's offset decides between acceptance and refusal.
    EXPECT_NE(crossReference({15, 9'999'999'999ULL}, 10'000'000'100ULL, "").find("9999999999 00000 n\r\n"),
              std::string::npos);
    try {
        // Returning normally is the failure here: control then reaches FAIL.
        crossReference({15, 10'000'000'000ULL}, 10'000'000'100ULL, "");
        FAIL() << "an eleven-digit offset went into the cross-reference section";
    } catch (const kf::core::HResultError& e) {
        EXPECT_EQ(e.hresult(), E_FAIL);
    }
}

} // namespace
