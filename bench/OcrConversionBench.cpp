// The 24 pages of bench_ocr_batch (A4, 300 dpi, grey, seeds 1-24, PNG) through the conversion component
// as a job hands them over (OpenBatch OCR|MPAGE|TXT, 24 ConvertPage, CloseBatch), its SDK bridge and the
// OCR SDK stand-in with N workers, against the tesseract program run N at a time (xargs -P N, one OpenMP
// thread each), for N = 1, 2 and the usable cores. A run counts only when every page's text equals the
// program's. Prints pages per minute and their ratio (target: ours at least 0.9 of the program's).
#include "bench/BenchSupport.h"
#include "bench/OcrPages.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "scan/IKFConversion.h"
#include "settings/IKeyfoldGlobalSettings.h"
#include "settings/KeyfoldRecords.h"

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
            const double ours = kf::bench::secondsOf([&] {
                ComPtr<IKFConversion> conversion;
                kf::bench::require(SUCCEEDED(CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid,
                                                              conversion.putVoid())),
                                   "the conversion component is registered");
                kf::bench::require(conversion->OpenBatch(KFTRANSFER_OCR | KFTRANSFER_MPAGE | KFTRANSFER_TXT, nullptr, 0, 0) == S_OK,
                                   "the OCR batch opens");
                for (const auto& file : files) {
                    BSTR out;
                    kf::bench::require(conversion->ConvertPage(file.string(), &out) == S_OK, "page " + file.string());
                    output = out;
                }
                kf::bench::require(conversion->CloseBatch() == S_OK, "the document is written");
            });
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
            const double ourRate = kPages * 60 / ours;
            const double theirRate = kPages * 60 / theirs;
            const double ratio = ourRate / theirRate;
            std::printf("ocr-conversion A4 300 dpi grey x%d  N=%d   ours %6.1f pages/min (%.1f s)   tesseract %6.1f pages/min "
                        "(%.1f s)   ratio %.2f (target >= %.2f: %s)\n",
                        kPages, n, ourRate, ours, theirRate, theirs, ratio, kTarget, ratio >= kTarget ? "met" : "MISSED");
            std::fflush(stdout);
        }
    });
}
