// Opening a job of 50 JPEG and 10 PDF documents with their default programs: the open-documents link's
// transfer (one opener for the job, as ViewerLink runs it) against xdg-open run on each document in turn,
// on the same private desktop whose default program is a fake that records its arguments and exits at
// once. Each side's time runs until all 60 starts are recorded, and both must record the same argument
// sets. Best of 3 each, alternating. Target ratio <= 0.5.
#include "bench/BenchSupport.h"
#include "links/viewer/OpenDocuments.h"
#include "links/viewer/testing/ViewerDesktop.h"
#include "platform/core/testing/TempRoot.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRepeats = 3;
constexpr double kTarget = 0.5;
constexpr int kJpegs = 50;
constexpr int kPdfs = 10;

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        kf::testing::TempRoot root;
        kf::viewer::testing::ViewerDesktop desktop(root.path());
        // xdg-open opens with desktop entries only on a display and with no desktop session of its own.
        setenv("DISPLAY", ":99", 1);
        for (const char* name : {"WAYLAND_DISPLAY", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) unsetenv(name);
        // xdg-open runs the Exec line's words unquoted: the recorder's path has no blank.
        const std::string complaints =
            desktop.addEntry("recorder.desktop", "Exec=" + desktop.recorder().string() + " %f\nMimeType=image/jpeg;application/pdf;\n");
        kf::bench::require(complaints.empty(), "the recorder's entry is refused: " + complaints);
        desktop.setDefaults({{"image/jpeg", "recorder.desktop"}, {"application/pdf", "recorder.desktop"}});

        std::vector<std::string> documents, expected;
        const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 24);
        for (int i = 0; i < kJpegs; ++i) documents.push_back(desktop.document("page" + std::to_string(i) + ".jpg", jpeg).string());
        for (int i = 0; i < kPdfs; ++i) documents.push_back(desktop.document("doc" + std::to_string(i) + ".pdf", "%PDF-1.4\n%%EOF\n").string());
        const std::size_t count = documents.size();

        const auto checkStarts = [&](const char* who) {
            const auto starts = desktop.recordedStarts(count);
            if (expected.empty()) expected = starts;
            kf::bench::require(starts.size() == count && starts == expected, std::string(who) + " did not record the same starts");
            desktop.clearRecords();
        };
        const auto ours = [&] {
            kf::viewer::DocumentOpener opener;
            std::vector<std::string> lines;
            const HRESULT hr = kf::viewer::openDocuments(opener, documents, [&lines](std::string_view line) { lines.emplace_back(line); });
            kf::bench::require(hr == S_OK, "a document did not open: " + (lines.empty() ? std::string() : lines.front()));
            checkStarts("the link");
        };
        const auto theirs = [&] {
            for (const auto& document : documents) kf::bench::runOrThrow({"xdg-open", document});
            checkStarts("xdg-open");
        };
        kf::bench::report("open-documents (60 files, best of 3)", kf::bench::bestTimes(kRepeats, ours, theirs), "xdg-open", kTarget);
        unsetenv("DISPLAY");
    });
}
