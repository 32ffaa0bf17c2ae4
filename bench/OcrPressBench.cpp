// ocr-press: one scan job of 10 A4 colour sheets at 300 dpi, each full of text (the virtual scanner's
// TextLines=full), into one searchable PDF (the "Scan" event with Transfer 0x500400: page images over the
// recognised text), timed from Scan (KF4Scan created as the tray creates it) to its return with the
// document delivered by the folder link. The anchor, in the same run: the tesseract program on the very
// pixels the device gave our job, one process a page and as many at a time as there are usable cores (one
// OpenMP thread each, as xargs -P runs a batch), each writing a searchable PDF of its page, then pdfunite
// binding them into one. Our scan and delivery count; the anchor's scan does not. Both documents must hold
// every page with a text layer.
#include "bench/BenchSupport.h"
#include "bench/ScanJobTiming.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"
#include "scan/tests/ScanTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kf::bench::require;

constexpr int kPages = 10;
constexpr double kTarget = 0.9;         // pages per minute, ours against the anchor
constexpr DWORD kSearchablePdf = 0x500400;
// A page counts as recognised when its text layer holds at least this many words (a full page of the
// virtual scanner's text holds several hundred).
constexpr int kFewestWords = 100;

// The demo device's description with pages full of text and no skewed or blank sides, in the common
// folder, where it takes the place of the installed one (the same class id, found first).
fs::path describeTextPages()
{
    std::string text = kf::core::readFile(KF_DEMO_SCANNER_DESCRIPTION);
    const auto pages = text.find("[Pages]\n");
    require(pages != std::string::npos, "the demo description has a [Pages] section");
    text.erase(pages);
    text += "[Pages]\nTextLines=full\n";
    const fs::path folder = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
    fs::create_directories(folder);
    const fs::path file = folder / fs::path(KF_DEMO_SCANNER_DESCRIPTION).filename();
    kf::core::writeFileAtomically(file, text);
    return file;
}

// The words of each page's text layer, by pdftotext.
std::vector<int> wordsPerPage(const fs::path& pdf)
{
    int status = -1;
    const std::string text = kf::testing::programOutput({"pdftotext", "-layout", pdf.string(), "-"}, &status);
    require(status == 0, "pdftotext " + pdf.string());
    std::vector<int> counts;
    for (const std::string& page : kf::bench::splitAtFormFeeds(text)) {
        int words = 0;
        bool inWord = false;
        for (const char c : page) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (letter && !inWord) ++words;
            inWord = letter;
        }
        counts.push_back(words);
    }
    // pdftotext ends the last page with a form feed too.
    if (!counts.empty() && counts.back() == 0) counts.pop_back();
    return counts;
}

void requireEveryPageRecognised(const std::vector<int>& words, const std::string& whose)
{
    require(words.size() == static_cast<std::size_t>(kPages),
            whose + " document has " + std::to_string(words.size()) + " pages of text, not " + std::to_string(kPages));
    for (std::size_t page = 0; page < words.size(); ++page)
        require(words[page] >= kFewestWords, whose + " page " + std::to_string(page + 1) + " holds only " +
                                                 std::to_string(words[page]) + " recognised words");
}

int measure(const kf::bench::ScanWorld& world)
{
    kf::scan::registerKF4ScanRemoting();
    const fs::path description = describeTextPages();
    kf::registry::Key::create(HKEY_CURRENT_USER,
                              std::string("Software\\Trevalon\\Keyfold 4.0\\") + kf::bench::kDemoDevice + "\\EventProfiles\\Scan")
        .writeDword("Transfer", kSearchablePdf);
    const kf::bench::JobFigures ours = kf::bench::timeScanJob(world, kPages);
    const auto documents = kf::bench::pdfsBelow(world.deliveryFolder());
    require(documents.size() == 1, "ours delivered " + std::to_string(documents.size()) + " PDF files");
    const auto ourWords = wordsPerPage(documents.front());
    requireEveryPageRecognised(ourWords, "our");

    // The anchor: tesseract on the same pixels, a process a page, as many at a time as there are cores.
    const auto pixels = kf::bench::writeDemoPages(world.root() / "Pixels", kPages, 2480, 3507, description);
    const fs::path anchor = world.root() / "Anchor";
    fs::create_directories(anchor);
    std::string list;
    for (const auto& page : pixels) list += page.string() + "\n";
    kf::core::writeFileAtomically(anchor / "list.txt", list);
    const int workers = kf::ocrsdk::testing::usableCores();
    const fs::path theirs = anchor / "anchor.pdf";
    const double anchorSeconds = kf::bench::secondsOf([&] {
        kf::bench::runOrThrow({"env", "OMP_THREAD_LIMIT=1", "xargs", "-a", (anchor / "list.txt").string(), "-P", std::to_string(workers),
                               "-I{}", "tesseract", "{}", "{}", "pdf"});
        std::vector<std::string> bind = {"pdfunite"};
        for (const auto& page : pixels) bind.push_back(page.string() + ".pdf");
        bind.push_back(theirs.string());
        kf::bench::runOrThrow(bind);
    });
    requireEveryPageRecognised(wordsPerPage(theirs), "the anchor's");

    int ourTotal = 0;
    for (const int words : ourWords) ourTotal += words;
    const double oursRate = kPages / ours.seconds * 60;
    const double theirRate = kPages / anchorSeconds * 60;
    std::printf("ocr-press: %d A4 colour pages of text at 300 dpi into one searchable PDF (%d words recognised)\n", kPages, ourTotal);
    std::printf("  ours   %6.1f pages/min (%.1f s from Scan to its return, the document delivered; %.1f s user, %.1f s system CPU)\n",
                oursRate, ours.seconds, ours.userSeconds, ours.systemSeconds);
    std::printf("  anchor %6.1f pages/min (%.1f s: tesseract PDF of each page, %d at a time, then pdfunite)\n", theirRate, anchorSeconds,
                workers);
    std::printf("  ratio ours/anchor pages per minute %.2f, higher is better (target >= %.1f: %s)\n", oursRate / theirRate, kTarget,
                oursRate >= kTarget * theirRate ? "met" : "MISSED");
    return 0;
}

} // namespace

int main() { return kf::bench::runInScanWorld("bench_ocr_press", measure); }
