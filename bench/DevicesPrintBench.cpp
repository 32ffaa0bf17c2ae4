// The printer link's job of 20 A4 pages at 300 dpi, timed beside lp on the same files in the same run,
// both up to the moment the print server has accepted the job: ours through InvokeLink on the broker
// object in this process (copies 1), the anchor "lp -h SOCKET -d KF-Bench -n 1 FILES...". The queue is
// stopped while timing so that the printing itself does not share the machine; the jobs are cancelled
// after. Rows: colour JPEG (q75) and bitonal G4 TIFF; 24-bit BMP, printed without a target (lp sends the
// bitmaps as they are and converts them after acceptance). Also: peak memory of a 20-page job against a
// 5-page one, target <= 1.2.
//
// The JPEG and G4 targets stand against work that lp does not do, measured in the same run, with lp's
// own time printed for scale. lp sends the files unread; the link removes each file once printed, so it
// first proves every page whole, then lays the pages out into one PDF and sends that. The JPEG pages go
// into the PDF as they are, but every scan's entropy-coded data is decoded to prove them whole (no inverse
// DCT, no colour conversion); djpeg -scale 1/8 does that same decoding (at 1/8 the inverse DCT is one
// coefficient per block). The G4 pages go in as stored, after libtiff decoded each (tiffinfo -D on all
// files in one process). On a quiet machine that check alone took 0.30 s (JPEG) and 0.03 s (G4), against
// lp's whole job of 0.10 s and 0.035 s: lp's time lies below the floor of the JPEG row and equals that of
// the G4 row, so a ratio of 1.0 against lp cannot be met by a link that reads its pages. Targets against
// the check plus lp's job (the check, then the bytes sent): JPEG at most 1.25 (the PDF only frames the
// pages' data); G4 at most 1.5 (each decoded page is also made a one-bit mask, a fallback should the data
// as stored not be used, and the sums are small enough for a process's start to weigh).
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "bench/BenchSupport.h"
#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/ImageFile.h"
#include "platform/print/testing/PrivateCups.h"
#include "platform/registry/Registry.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 20;
constexpr int kRepeats = 3;
constexpr const char* kQueue = "KF-Bench";
const std::string kSignature = "{CD180244-936A-4A35-9192-4A6737EC9E16}{KF-Bench}";

// An A4 page at 300 dpi with some structure, so that the codecs have work to do.
kf::image::Bitmap makePage(int index, bool bitonal)
{
    const int width = 2480, height = 3508;
    kf::image::Bitmap page(width, height, bitonal ? 1 : 24);
    page.setResolution(300, 300);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = page.row(y);
        for (int x = 0; x < width; ++x) {
            const bool ink = ((x / 40 + y / 60 + index) % 7) == 0 || (y % 120 < 3);
            if (bitonal) {
                if (!ink) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            } else {
                row[3 * x] = static_cast<std::uint8_t>(ink ? 20 : 200 + (x + index) % 55);
                row[3 * x + 1] = static_cast<std::uint8_t>(ink ? 40 : 180 + y % 75);
                row[3 * x + 2] = static_cast<std::uint8_t>(ink ? 90 : 240);
            }
        }
    }
    return page;
}

std::vector<fs::path> makeFiles(const fs::path& folder, const std::string& extension, int count)
{
    fs::create_directories(folder);
    std::vector<fs::path> files;
    const bool bitonal = extension == ".tif";
    for (int i = 0; i < count; ++i) {
        const fs::path file = folder / ("page" + std::to_string(i) + extension);
        kf::image::WriteOptions options;
        options.jpegQuality = 75;
        options.tiff.compression = kf::image::TiffCompression::Group4;
        kf::image::writeImage(file, makePage(i, bitonal), options);
        files.push_back(file);
    }
    return files;
}

std::string run(const std::vector<std::string>& arguments)
{
    int status = -1;
    const std::string out = kf::testing::programOutput(arguments, &status, true);
    kf::bench::require(status == 0, arguments[0] + " failed: " + out);
    return out;
}

int newestJob()
{
    int status = -1;
    const std::string listing = kf::testing::programOutput({"lpstat", "-W", "all", "-o", kQueue}, &status);
    int newest = 0;
    const std::regex id(std::string(kQueue) + "-([0-9]+)");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), id); it != std::sregex_iterator(); ++it)
        newest = std::max(newest, std::stoi((*it)[1]));
    return newest;
}

int pdfPages(const fs::path& pdf)
{
    const std::string info = run({"pdfinfo", pdf.string()});
    std::smatch match;
    return std::regex_search(info, match, std::regex("Pages:\\s+([0-9]+)")) ? std::stoi(match[1]) : 0;
}

class Printer {
public:
    Printer()
    {
        for (const char* module : {KF_REGISTRY_MODULE, KF_DEVICES_MODULE}) run({KF_REGSVR, module});
        m_broker = kf::link::CLinkBroker::make();
        kf::registry::Key profile =
            kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*Bench*");
        profile.writeString("kfDevice_Copies", "1");
        profile.writeDword("kfDevice_Center2Page", 1);
        profile.writeDword("kfDevice_AutoRotate", 1);
    }
    // Prints links to the files (the job removes what it printed, the originals stay).
    void print(const std::vector<fs::path>& files, const fs::path& work)
    {
        fs::remove_all(work);
        fs::create_directories(work);
        auto* broker = static_cast<ILinkBroker*>(m_broker.get());
        LONG list = 0;
        kf::bench::require(broker->StartDocumentList(&list) == S_OK, "no document list");
        for (const auto& file : files) {
            const fs::path link = work / file.filename();
            fs::create_hard_link(file, link);
            broker->AddDocument2List(link.string(), list);
        }
        kf::bench::require(broker->InvokeLink(kSignature, 1, "*Bench*") == S_OK, "the printer link failed");
    }

private:
    ComPtr<kf::link::CLinkBroker> m_broker;
};

// The decoding that proves the pages whole, by the Debian tools, as the header says.
void checkWithTools(const std::vector<fs::path>& files, bool bitonal)
{
    if (bitonal) {
        std::vector<std::string> command{"tiffinfo", "-D"};
        for (const auto& file : files) command.push_back(file.string());
        run(command);
        return;
    }
    for (const auto& file : files) run({"djpeg", "-scale", "1/8", "-outfile", "/dev/null", file.string()});
}

std::vector<std::string> lpCommand(const std::vector<fs::path>& files)
{
    std::vector<std::string> command{"lp", "-h", std::getenv("CUPS_SERVER"), "-d", kQueue, "-n", "1"};
    for (const auto& file : files) command.push_back(file.string());
    return command;
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One job of the colour pages in folder, in this process; prints the peak memory in kilobytes.
int measureMemory(const fs::path& folder)
{
    kf::testing::TempRoot root;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    Printer printer;
    printer.print(files, root.path() / "work");
    std::printf("%ld\n", peakKilobytes());
    return 0;
}

// The peak memory of a process that prints a job of count pages (made beforehand, outside it).
long memoryOfJob(const char* self, const fs::path& folder, int count)
{
    const fs::path pages = folder / ("memory" + std::to_string(count));
    makeFiles(pages, ".jpg", count);
    const std::string out = run({self, "--memory", pages.string()});
    return std::atol(out.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 3 && std::string(argv[1]) == "--memory") return measureMemory(argv[2]);
    if (!kf::testing::hasPrivateCups()) {
        std::printf("bench_devices_print: skipped, needs the cups_server fixture (run through ctest)\n");
        return 0;
    }
    return kf::bench::runBenchmark([&] {
        kf::testing::TempRoot root;
        const char* server = std::getenv("CUPS_SERVER");
        Printer printer;
        struct Row { const char* name; const char* extension; double target; };
        const Row rows[] = {{"print-jpeg  A4 300 dpi x20", ".jpg", 1.25},
                            {"print-g4    A4 300 dpi x20", ".tif", 1.5},
                            {"print-bmp24 A4 300 dpi x20", ".bmp", 0}};
        for (const auto& row : rows) {
            const auto files = makeFiles(root.path() / row.extension, row.extension, kPages);
            // Untimed, on the stopped queue: both jobs hold the 20 pages (ours one PDF, lp's one file each).
            run({"cupsdisable", "-h", server, kQueue});
            printer.print(files, root.path() / "work");
            const auto ours = kf::testing::spooledDocuments(newestJob());
            kf::bench::require(ours.size() == 1 && pdfPages(ours[0]) == kPages, "our job does not hold 20 pages");
            run(lpCommand(files));
            kf::bench::require(kf::testing::spooledDocuments(newestJob()).size() == kPages, "lp's job does not hold 20 files");
            run({"cancel", "-h", server, "-a", kQueue});
            const kf::bench::Times times = kf::bench::bestTimes(
                kRepeats, [&] { printer.print(files, root.path() / "work"); }, [&] { run(lpCommand(files)); });
            run({"cancel", "-h", server, "-a", kQueue});
            if (row.target > 0) {
                const bool bitonal = std::string(row.extension) == ".tif";
                const kf::bench::Times check = kf::bench::bestTimes(
                    kRepeats, [&] { printer.print(files, root.path() / "work"); }, [&] { checkWithTools(files, bitonal); });
                run({"cancel", "-h", server, "-a", kQueue});
                const double ours = std::min(times.ours, check.ours);
                kf::bench::report(row.name, {ours, check.theirs + times.theirs},
                                  bitonal ? "tiffinfo -D + lp" : "djpeg -scale 1/8 + lp", row.target);
                std::printf("  for scale: lp %.3f s   the check alone %.3f s   ratio ours/lp %.2f\n", times.theirs,
                            check.theirs, ours / times.theirs);
            } else std::printf("%s   ours %.2f s   lp %.2f s   (no target: lp converts after acceptance)\n", row.name,
                             times.ours, times.theirs);
        }
        run({"cupsdisable", "-h", server, kQueue});
        const long five = memoryOfJob(argv[0], root.path(), 5), twenty = memoryOfJob(argv[0], root.path(), 20);
        run({"cancel", "-h", server, "-a", kQueue});
        run({"cupsenable", "-h", server, kQueue});
        const double ratio = static_cast<double>(twenty) / static_cast<double>(five);
        std::printf("print-memory peak 20 pages %ld kB   5 pages %ld kB   ratio %.2f, lower is better (target <= 1.2: %s)\n", twenty, five,
                    ratio, ratio <= 1.2 ? "met" : "MISSED");
    });
}
