// The 24 pages of bench_ocr_batch (A4, 300 dpi, grey, seeds 1-24, PNG) through the conversion component
// as a job hands them over (OpenBatch OCR|MPAGE|TXT, 24 ConvertPage, CloseBatch), its SDK bridge and the
// OCR SDK stand-in with N workers, against the tesseract program run N at a time (xargs -P N, one OpenMP
// thread each), for N = 1, 2 and the usable cores. A run counts only when every page's text equals the
// program's. Prints pages per minute and their ratio (target: ours at least 0.9 of the program's).
// Then the same pages as one searchable PDF (OpenBatch OCR|MPAGE|SPDF) against the program's PDF output
// (xargs -P N tesseract page page pdf), counted only when pdftotext reads the same words from each page
// of both; the same target.
#include "bench/BenchSupport.h"
#include "bench/OcrPages.h"
#include "interfaces/IKFConversion.h"
#include "interfaces/IKeyfoldGlobalSettings.h"
#include "interfaces/KeyfoldRecords.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;

namespace {

constexpr int kPages = 24;
constexpr double kTarget = 0.9;

// The engine's worker count, through the OCR settings file its bridge loads.
void setWorkers(int n)
{
    ComPtr<IKeyfoldGlobalSettings> global;
    kf::bench::require(SUCCEEDED(CoCreateInstance(CLSID_KeyfoldGlobalSettings, nullptr, CLSCTX_ALL,
                                                  IKeyfoldGlobalSettings::iid, global.putVoid())),
                       "the global settings are registered");
    BSTR file;
    kf::bench::require(SUCCEEDED(global->GetOCRConfigurationFile(&file)), "the OCR settings file is named");
    kf::core::writeFileAtomically(file, "[Settings]\nKernel.Workers=" + std::to_string(n) + "\n");
}

// One batch of the pages through the conversion component; answers the document.
fs::path convertBatch(DWORD transfer, const std::vector<fs::path>& files)
{
    ComPtr<IKFConversion> conversion;
    kf::bench::require(SUCCEEDED(CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid,
                                                  conversion.putVoid())),
                       "the conversion component is registered");
    kf::bench::require(conversion->OpenBatch(transfer, nullptr, 0, 0) == S_OK, "the OCR batch opens");
    fs::path output;
    for (const auto& file : files) {
        BSTR out;
        kf::bench::require(conversion->ConvertPage(file.string(), &out) == S_OK, "page " + file.string());
        output = out;
    }
    kf::bench::require(conversion->CloseBatch() == S_OK, "the document is written");
    return output;
}

// The words pdftotext reads from one page of a PDF, sorted: a reader orders words by their places, which
// the two text layers give alike but not to the point.
std::vector<std::string> sortedPdfWords(const fs::path& pdf, int page, const fs::path& scratch)
{
    const std::string p = std::to_string(page);
    kf::bench::runOrThrow({"pdftotext", "-f", p, "-l", p, pdf.string(), scratch.string()});
    auto words = wordsOf(kf::core::readFile(scratch));
    std::sort(words.begin(), words.end());
    return words;
}

void printRate(const char* what, int pages, int n, double ours, double theirs)
{
    const double ourRate = pages * 60 / ours;
    const double theirRate = pages * 60 / theirs;
    const double ratio = ourRate / theirRate;
    std::printf("%s A4 300 dpi grey x%d  N=%d   ours %6.1f pages/min (%.1f s)   tesseract %6.1f pages/min "
                "(%.1f s)   ratio ours/anchor %.2f, higher is better (target >= %.2f: %s)\n",
                what, pages, n, ourRate, ours, theirRate, theirs, ratio, kTarget, ratio >= kTarget ? "met" : "MISSED");
    std::fflush(stdout);
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        kf::testing::TempRoot root;
        kf::bench::runOrThrow({KF_REGSVR, KF_CONVERSION_MODULE, KF_RECOGKIT16, KF_RECOGKIT15, KF_SHARED_SETTINGS});
        const std::vector<fs::path> files = kf::bench::writeOcrPages(root.path(), kPages);

        std::set<int> counts{1, 2, usableCores()};
        for (int n : counts) {
            setWorkers(n);
            fs::path output;
            const double ours = kf::bench::secondsOf(
                [&] { output = convertBatch(KFTRANSFER_OCR | KFTRANSFER_MPAGE | KFTRANSFER_TXT, files); });
            const double theirs = kf::bench::secondsOf([&] {
                kf::bench::runOrThrow({"env", "OMP_THREAD_LIMIT=1", "xargs", "-a", (root.path() / "list.txt").string(), "-P",
                                       std::to_string(n), "-I{}", "tesseract", "{}", "{}"});
            });
            const auto ourPages = kf::bench::splitAtFormFeeds(kf::core::readFile(output));
            kf::bench::require(ourPages.size() == files.size(), "one text per page");
            for (std::size_t i = 0; i < files.size(); ++i) {
                std::string expected = kf::core::readFile(files[i].string() + ".txt");
                if (!expected.empty() && expected.back() == '\f') expected.pop_back();
                kf::bench::require(ourPages[i] == expected, "the text of " + files[i].filename().string() + " equals tesseract's");
            }
            fs::remove(output);
            printRate("ocr-conversion", kPages, n, ours, theirs);

            fs::path pdf;
            const double oursPdf = kf::bench::secondsOf(
                [&] { pdf = convertBatch(KFTRANSFER_OCR | KFTRANSFER_MPAGE | KFTRANSFER_SPDF, files); });
            const double theirsPdf = kf::bench::secondsOf([&] {
                kf::bench::runOrThrow({"env", "OMP_THREAD_LIMIT=1", "xargs", "-a", (root.path() / "list.txt").string(), "-P",
                                       std::to_string(n), "-I{}", "tesseract", "{}", "{}", "pdf"});
            });
            const fs::path scratch = root.path() / "words.txt";
            for (std::size_t i = 0; i < files.size(); ++i)
                kf::bench::require(sortedPdfWords(pdf, static_cast<int>(i + 1), scratch) ==
                                       sortedPdfWords(files[i].string() + ".pdf", 1, scratch),
                                   "the searchable PDF's words of " + files[i].filename().string() + " equal tesseract's");
            fs::remove(pdf);
            printRate("ocr-searchable-pdf", kPages, n, oursPdf, theirsPdf);
        }
    });
}
