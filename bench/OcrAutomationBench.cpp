// The 24 pages of bench_ocr_batch as 1-bit BMP files (A4, 300 dpi, seeds 1-24), one TXT document each run
// from LoadEngine to FinishConversion: through RecogHost92's host object and its DeskLink engine stand-in,
// and through the SDK bridge (RecogKit16), both over the OCR SDK stand-in with N workers, on the same
// files (hard links, since a bridge deletes its pages), against the tesseract program run N at a time
// (xargs -P N, one OpenMP thread each), for N = 1, 2 and the usable cores. A run counts only when every
// page's text is the program's. Prints pages per minute and the ratios (target: the host at least 0.9 of
// the SDK bridge).
#include "bench/BenchSupport.h"
#include "interfaces/IKeyfoldGlobalSettings.h"
#include "interfaces/IOCRConversion.h"
#include "ocr/RecogBridge/COPGlue.h"
#include "ocr/RecogHost92/CPP9XGlue.h"
#include "ocr/RecogHost92/DeskLinkEngine.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;

namespace {

constexpr int kPages = 24;
constexpr double kTarget = 0.9;

// The engine's worker count, through the OCR settings files that both bridges load.
void setWorkers(int n)
{
    const std::string settings = "[Settings]\nKernel.Workers=" + std::to_string(n) + "\n";
    ComPtr<IKeyfoldGlobalSettings> global;
    kf::bench::require(SUCCEEDED(CoCreateInstance(CLSID_KeyfoldGlobalSettings, nullptr, CLSCTX_ALL,
                                                  IKeyfoldGlobalSettings::iid, global.putVoid())),
                       "the global settings are registered");
    BSTR file;
    kf::bench::require(SUCCEEDED(global->GetOCRConfigurationFile(&file)), "the OCR settings file is named");
    kf::core::writeFileAtomically(file, settings);
    kf::core::writeFileAtomically(kf::core::ensureFolder(kf::core::Folder::UserAppData) / "Ocrsettings.ini", settings);
}

// Hard links of the pages in a new folder.
std::vector<fs::path> linkPages(const std::vector<fs::path>& pages, const fs::path& folder)
{
    fs::create_directories(folder);
    std::vector<fs::path> links;
    for (const auto& page : pages) {
        links.push_back(folder / page.filename());
        fs::create_hard_link(page, links.back());
    }
    return links;
}

template <typename Bridge, typename Window>
void convert(Bridge& bridge, Window none, const std::vector<fs::path>& pages, const fs::path& out)
{
    kf::bench::require(bridge->LoadEngine(none, 0, 0) == S_OK, "the engine starts");
    kf::bench::require(bridge->SelectOutputFormat(16) == S_OK, "text is chosen");
    kf::bench::require(bridge->StartConversion(pages[0].string(), out.string()) == S_OK, "the document starts");
    for (std::size_t i = 1; i < pages.size(); ++i)
        kf::bench::require(bridge->ContinueConversion(pages[i].string()) == S_OK, "page " + pages[i].string());
    kf::bench::require(bridge->FinishConversion() == S_OK, "the document is written");
    bridge->UnLoadEngine();
}

void checkTexts(const fs::path& output, const std::vector<fs::path>& pages, const char* who)
{
    const auto ourPages = kf::bench::splitAtFormFeeds(kf::core::readFile(output));
    kf::bench::require(ourPages.size() == pages.size(), std::string(who) + ": one text per page");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::string expected = kf::core::readFile(pages[i].string() + ".txt");
        if (!expected.empty() && expected.back() == '\f') expected.pop_back();
        kf::bench::require(ourPages[i] == expected, std::string(who) + ": the text of " + pages[i].filename().string() + " equals tesseract's");
    }
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        kf::testing::TempRoot root;
        kf::testing::EndLaunchedServersOnExit endServers;
        kf::bench::require(kf::testing::hasPrivateBus(), "the private bus runs (the dbus_session fixture)");
        kf::bench::runOrThrow({KF_REGSVR, KF_RECOGKIT16, KF_SHARED_SETTINGS});
        kf::bench::runOrThrow({KF_OMNIPAGE_STANDIN, "-RegServer"});
        kf::ocr::registerOmniPageRemoting();
        // OmniPage 15's agent has run for this user already.
        for (int i = 0; i < 14; ++i)
            kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\RuriDidi\\OmniPage15.0\\Key" + std::to_string(i));
        kf::registry::Key::create(HKEY_LOCAL_MACHINE, kf::ocr::kDeskLinkOcrKey).writeString("OcrPath", KF_DESKLINKOCR);
        const fs::path folder = root.path() / "pages";
        fs::create_directories(folder);
        std::vector<fs::path> pages;
        std::string list;
        for (unsigned seed = 1; seed <= kPages; ++seed) {
            char name[32];
            std::snprintf(name, sizeof name, "page%02u.bmp", seed);
            pages.push_back(folder / name);
            writePageFile(pages.back(), PageFormat::Bmp, kf::devicekit::ColourMode::Bitonal, {seed});
            list += pages.back().string() + "\n";
        }
        kf::core::writeFileAtomically(root.path() / "list.txt", list);

        std::set<int> counts{1, 2, usableCores()};
        for (int n : counts) {
            setWorkers(n);
            const double theirs = kf::bench::secondsOf([&] {
                kf::bench::runOrThrow({"env", "OMP_THREAD_LIMIT=1", "xargs", "-a", (root.path() / "list.txt").string(), "-P",
                                       std::to_string(n), "-I{}", "tesseract", "{}", "{}"});
            });

            // The SDK bridge goes first. Its engine lives in this process, and so does the DeskLink engine's,
            // which leaves it running with its recognition workers: measured after the host, the SDK bridge
            // would find N workers started already, while every other path starts its own (N engine starts,
            // seconds at N = cores). Its UnLoadEngine stops the engine, so the host starts its workers too.
            const auto sdkPages = linkPages(pages, root.path() / ("sdk" + std::to_string(n)));
            const fs::path sdkOut = root.path() / ("sdk" + std::to_string(n) + ".txt");
            const double sdk = kf::bench::secondsOf([&] {
                ComPtr<IOCRConversion> bridge;
                kf::bench::require(SUCCEEDED(CoCreateInstance(CLSID_OP16SDKGlue, nullptr, CLSCTX_ALL, IOCRConversion::iid,
                                                              bridge.putVoid())),
                                   "the SDK bridge is registered");
                convert(bridge, static_cast<HWND>(nullptr), sdkPages, sdkOut);
            });
            checkTexts(sdkOut, pages, "RecogKit16");

            const auto hostPages = linkPages(pages, root.path() / ("host" + std::to_string(n)));
            const fs::path hostOut = root.path() / ("host" + std::to_string(n) + ".txt");
            const double host = kf::bench::secondsOf([&] {
                auto bridge = kf::ocr::CPP9XGlue::make();
                convert(bridge, LONG{0}, hostPages, hostOut);
            });
            checkTexts(hostOut, pages, "RecogHost92");

            // The OmniPage automation bridges, each driving an OmniPage stand-in process over the same SDK.
            auto automation = [&](const char* who, auto make) {
                const auto linked = linkPages(pages, root.path() / (std::string(who) + std::to_string(n)));
                const fs::path out = root.path() / (std::string(who) + std::to_string(n) + ".txt");
                const double seconds = kf::bench::secondsOf([&] {
                    auto bridge = make();
                    convert(bridge, static_cast<HWND>(nullptr), linked, out);
                });
                checkTexts(out, pages, who);
                const double rate = kPages * 60 / seconds, ratio = rate / (kPages * 60 / sdk);
                std::printf("ocr-automation A4 300 dpi 1-bit x%d  N=%d   %s %6.1f pages/min (%.1f s)   SDK bridge %6.1f "
                            "pages/min   %s/SDK %.2f, higher is better (target >= %.2f: %s)\n",
                            kPages, n, who, rate, seconds, kPages * 60 / sdk, who, ratio, kTarget, ratio >= kTarget ? "met" : "MISSED");
            };
            automation("RecogBridge14", [] { return kf::ocr::COP14Glue::make(); });
            automation("RecogBridge15", [] { return kf::ocr::COP15Glue::make(); });

            const double hostRate = kPages * 60 / host, sdkRate = kPages * 60 / sdk, theirRate = kPages * 60 / theirs;
            const double ratio = hostRate / sdkRate;
            std::printf("ocr-host A4 300 dpi 1-bit x%d  N=%d   RecogHost92 %6.1f pages/min (%.1f s)   SDK bridge %6.1f "
                        "pages/min (%.1f s)   tesseract %6.1f pages/min (%.1f s)   host/SDK %.2f, higher is better (target >= %.2f: %s)   "
                        "host/tesseract %.2f\n",
                        kPages, n, hostRate, host, sdkRate, sdk, theirRate, theirs, ratio, kTarget,
                        ratio >= kTarget ? "met" : "MISSED", hostRate / theirRate);
            std::fflush(stdout);
        }
    });
}
