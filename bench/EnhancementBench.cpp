// Fifty A4 300 dpi grey pages from the virtual scanner's generator (two of them blank) made bitonal by
// the enhancement step: the real front and the engine's stand-in server, "BDR=0:20:128;
// BlankPageRemoval=1:50;" on pixel type 1, each result replacing its page and the blank test after it.
// Anchor: one ImageMagick mogrify over the same fifty files, "-level 10%,90% -threshold 50% -type
// bilevel" (the level stretch puts 128 at the threshold, as the engine's fixed reduction does). Both start
// from fresh copies of the pages in every run. Checked first: our 48 pages equal the anchor's within
// 0.1 % of their pixels, and the blank pages gave no output.
#include "bench/BenchSupport.h"
#include "outside/virtualscanner/PageGenerator.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "scan/PageEnhancement.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 50;
constexpr int kWidth = 2480, kHeight = 3508;
constexpr int kBlankPages[] = {17, 34};
// Pixels of a page that may differ: the engine's and ImageMagick's level arithmetic round differently at
// the threshold, which touches only the anti-aliased edges of the text.
constexpr double kAllowedDifference = 0.001;

bool isBlankPage(int page) { return page == kBlankPages[0] || page == kBlankPages[1]; }

std::string pageName(int page)
{
    char name[32];
    std::snprintf(name, sizeof name, "page%02dF.bmp", page);
    return name;
}

void writeSources(const fs::path& folder)
{
    fs::create_directories(folder);
    std::vector<std::uint8_t> recycled;
    for (int page = 0; page < kPages; ++page) {
        kf::virtualscanner::PageSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.sheet = page + 1;
        spec.blank = isBlankPage(page);
        auto rendered = kf::virtualscanner::RenderedPage::render(spec, std::move(recycled));
        kf::image::Bitmap grey(kWidth, kHeight, 8);
        grey.setPalette(kf::image::Bitmap::greyRamp(8));
        for (int y = 0; y < kHeight; ++y) rendered.convertRow(y, kf::virtualscanner::ColourMode::Grey, grey.row(y));
        kf::image::writeBmp(folder / pageName(page), grey);
        recycled = rendered.takePixels();
    }
}

void freshCopies(const fs::path& sources, const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (int page = 0; page < kPages; ++page) fs::copy_file(sources / pageName(page), folder / pageName(page));
}

// The share of pixels whose black or white differs between two bitonal pages of the same size.
double differingShare(const fs::path& ours, const fs::path& theirs)
{
    const auto a = kf::image::toGrey(kf::image::readImage(ours));
    const auto b = kf::image::toGrey(kf::image::readImage(theirs));
    kf::bench::require(a.width() == b.width() && a.height() == b.height(), "page sizes differ: " + ours.string());
    long differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) differing += (a.row(y)[x] < 128) != (b.row(y)[x] < 128);
    return static_cast<double>(differing) / (static_cast<double>(a.width()) * a.height());
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        if (!kf::image::testing::hasTool("mogrify")) {
            std::printf("enhancement: skipped, ImageMagick's mogrify is not installed\n");
            return;
        }
        if (!kf::testing::hasPrivateBus()) {
            std::printf("enhancement: skipped, needs the dbus_session fixture (run through ctest)\n");
            return;
        }
        kf::testing::TempRoot root;
        kf::testing::EndLaunchedServersOnExit endWrapper;
        kf::bench::runOrThrow({KF_REGSVR, KF_LUCENTA_MODULE});
        kf::bench::runOrThrow({KF_LUCENTA_WRAPPER, "-RegServer"});
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns/LucentaWrapper.ini",
                                   "[LucentaWrapper]\n");
        CLSID clsid{};
        ComPtr<ILucentaEngineCOM> front;
        kf::bench::require(SUCCEEDED(CLSIDFromProgID(kLucentaEngineComProgId, &clsid)) &&
                               SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ILucentaEngineCOM::iid, front.putVoid())),
                           "the enhancement front cannot be created");

        const fs::path sources = root.path() / "sources", ours = root.path() / "ours", theirs = root.path() / "theirs";
        writeSources(sources);
        kf::scan::EnhancementSettings settings;
        settings.enhancement = "BDR=0:20:128;BlankPageRemoval=1:50;";
        settings.xResolution = 300;
        settings.dataType = 1;
        std::atomic<bool> removesBlankPages{false};
        settings.jobRemovesBlankPages = &removesBlankPages;
        std::vector<bool> blank(kPages);

        const auto runOurs = [&] {
            freshCopies(sources, ours);
            kf::scan::PageEnhancer enhancer(settings);
            kf::scan::EnhancementEngines engines{front.get()};
            for (int page = 0; page < kPages; ++page) {
                kf::scan::PageToEnhance entry;
                entry.pageFile = (ours / pageName(page)).string();
                blank[static_cast<std::size_t>(page)] = enhancer.enhance(entry, nullptr, engines);
            }
            kf::bench::require(engines.result == S_OK, "the engine failed");
        };
        const auto runTheirs = [&] {
            freshCopies(sources, theirs);
            std::vector<std::string> command{"mogrify", "-path", theirs.string(), "-level", "10%,90%", "-threshold", "50%",
                                             "-type", "bilevel"};
            for (int page = 0; page < kPages; ++page) command.push_back((theirs / pageName(page)).string());
            kf::bench::runOrThrow(command);
        };

        runOurs();
        runTheirs();
        for (int page = 0; page < kPages; ++page) {
            kf::bench::require(blank[static_cast<std::size_t>(page)] == isBlankPage(page), "blank result of " + pageName(page));
            if (isBlankPage(page)) continue;
            kf::bench::require(kf::image::readImage(ours / pageName(page)).bitsPerPixel() == 1, pageName(page) + " is not bitonal");
            const double share = differingShare(ours / pageName(page), theirs / pageName(page));
            kf::bench::require(share <= kAllowedDifference, pageName(page) + " differs in " + std::to_string(share * 100) + " % of its pixels");
        }

        const kf::bench::Times times = kf::bench::bestTimes(3, runOurs, runTheirs);
        kf::bench::report("enhancement A4 300 dpi grey x50", times, "mogrify", 0.5);
        std::printf("enhancement pages per second: ours %.1f, mogrify %.1f\n", kPages / times.ours, kPages / times.theirs);
    });
}
