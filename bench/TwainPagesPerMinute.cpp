// Pages per minute through the TWAIN path: the connection to the test backend's source with a scripted
// interface (one Scan on the feeder, then Close), every page transferred as a BMP file and handed to the
// queue, against scanimage --batch on the same feeder writing PNM files, process start included. A4 at
// 300 dpi in colour, five rounds of ten sheets alternating; page 1 of both is checked equal first. Our
// peak memory over fifty pages may not exceed 1.2 times that over ten.
#include "bench/BenchSupport.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/twain/SourceManager.h"
#include "scan/TwainConnection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kf::scan;

// Scans the same feeder through our TWAIN connection and through scanimage and compares the time
// per page, then measures our memory alone. scanOurs joins the parts of our side: FeederUi stands
// in for the user by posting scan and close messages, and BenchSite stands in for the job,
// counting and deleting the pages it is given. main scans once each way and compares page 1 before
// it times anything. The memory figures come from two child processes, with one scan in the first
// and five in the second.
constexpr int kRounds = 5;
constexpr int kSheets = 10;  // the test backend's feeder
constexpr double kTarget = 1.0;
constexpr double kMemoryTarget = 1.2;
// Generous for ten sheets: the limit only catches scanimage's hang in its SANE library's loader lock.
constexpr double kScanimageLimitSeconds = 60;

// A job that never stands in the way: it is not abandoned, has disk space and a worker, and asks
// nothing, so the scripted interface decides when the connection ends.
class BenchSite final : public TwainJobSite {
public:
    HRESULT deviceNameText(std::string& names, std::string& selected) override
    {
        names = selected = "Noname frontend-tester #1";
        return S_OK;
    }
    bool isMultiUnit() override { return true; }
    bool shouldAbandon() override { return false; }
    bool isAbandoned() override { return false; }
    void abandon() override {}
    void setConditionCode(TW_UINT16) override {}
    void setTwainWindow(HWND) override {}
    bool hasTempSpace() override { return true; }
    bool ensureWorker() override { return true; }
    bool instantDeliveryGuarded() override { return false; }
    void clearInstantDelivery() override {}
    bool multiPageFormat() override { return false; }
    // A fixed 2^33 whatever the machine has free, so the connection gets the same answer
    // everywhere.
    std::uint64_t availableMemory() override { return 1ull << 33; }
    bool askCancelWholeJob(HWND) override { return false; }
    void showLowDisk() override {}
    // Takes over the page's file: the first is copied if wanted, and each is deleted, so fifty
    // pages do not pile up on the disk. The copy must precede both the removal and the count,
    // which tells the first page.
    bool queueSingle(const TwainPage& page) override
    {
        if (keepFirst && pages == 0) fs::copy_file(page.file, keepFirst->c_str(), fs::copy_options::overwrite_existing);
        fs::remove(page.file);
        ++pages;
        return true;
    }
    // Front before back, and the back is queued only if the front was. A pair counts as two pages.
    bool queuePair(const TwainPage& front, const TwainPage& back) override { return queueSingle(front) && queueSingle(back); }

    int pages = 0;
    // Borrowed, so the path must outlive the scan; null keeps nothing.
    const fs::path* keepFirst = nullptr;
};

class FeederUi final : public kf::twain::SourceUi {
public:
    explicit FeederUi(int scans) : m_scans(scans) {}
    void show(const std::string&, DWORD owner, kf::twain::SourceChoices& choices) override
    {
        // Colour at 300 dpi, matching the mode and resolution given to scanimage.
        choices = kf::twain::SourceChoices{TWPT_RGB, 300, true, false};
        // Posting returns at once, and a thread's messages arrive in order, so the scans asked for
        // come before the close. Five scans of ten sheets make the fifty pages of the memory
        // check.
        for (int i = 0; i < m_scans; ++i) PostThreadMessage(owner, kf::twain::kSourceUiScan, 0, 0);
        PostThreadMessage(owner, kf::twain::kSourceUiClose, 0, 0);
    }
    void hide() override {}
    bool keepReading(int) override { return true; }

private:
    int m_scans;
};

// Installs a factory rather than an object, so the interface is made when the connection asks for
// it; it must be set before the connection runs. Returns the number of pages the site received.
int scanOurs(int scans, const fs::path* keepFirst = nullptr)
{
    kf::twain::setSourceUi([scans] { return std::make_unique<FeederUi>(scans); });
    BenchSite site;
    site.keepFirst = keepFirst;
    kf::bench::require(RunTwainConnection(site, kf::twain::openManager()) == S_OK, "the TWAIN connection");
    return site.pages;
}

std::vector<std::string> scanimageBatch(const fs::path& folder)
{
    // scanimage takes millimetres, so the pixel size is converted at 300 dpi. The extra quarter
    // pixel guards against rounding down: 2480.25 * 25.4 / 300 is about 209.995 mm, which still
    // yields 2480 whole pixels.
    const std::string width = std::to_string((2480 + 0.25) * 25.4 / 300), height = std::to_string((3507 + 0.25) * 25.4 / 300);
    return {"scanimage", "-d", "test:0", "--source", "Automatic Document Feeder", "--mode", "Color", "--depth", "8",
            "--resolution", "300", "-l", "0", "-t", "0", "-x", width, "-y", height, "--format=pnm",
            "--batch=" + (folder / "p%d.pnm").string()};
}

// A file that cannot be opened gives an empty string, which the first check of checkEqual rejects.
std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Page 1 of ours (a bottom-up 24-bit BMP) against scanimage's (a P6 PNM): the same pixels.
void checkEqual(const fs::path& bmp, const fs::path& pnm)
{
    const auto b = fileBytes(bmp), p = fileBytes(pnm);
    // 54 bytes are the two BMP headers together, so the reads at offsets 10, 18 and 22 stay inside
    // the data.
    kf::bench::require(b.size() > 54 && p.rfind("P6", 0) == 0, "both pages written");
    std::uint32_t offset, width;
    std::int32_t height;
    std::memcpy(&offset, b.data() + 10, 4);
    std::memcpy(&width, b.data() + 18, 4);
    std::memcpy(&height, b.data() + 22, 4);
    // Compared as a whole, with the comment line scanimage writes. Its length also marks where the
    // pixels begin. A top-down BMP has a negative height and fails here, so the loop below meets
    // bottom-up rows alone.
    const std::string header = "P6\n# SANE data follows\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    kf::bench::require(p.rfind(header, 0) == 0, "the same page size");
    // BMP rows are padded to a multiple of four bytes: 2479 pixels take 7437 bytes and occupy
    // 7440. PNM rows have no padding.
    const std::size_t stride = (width * 3 + 3) / 4 * 4;
    for (std::int32_t row = 0; row < height; ++row) {
        // The BMP's last stored row is the top of the page, so row 0 is found at height - 1.
        const char* ours = b.data() + offset + static_cast<std::size_t>(height - 1 - row) * stride;
        const char* theirs = p.data() + header.size() + static_cast<std::size_t>(row) * width * 3;
        // BMP stores blue, green, red and PNM red, green, blue, hence the crossed indices 0 and 2.
        for (std::uint32_t x = 0; x < width; ++x)
            kf::bench::require(ours[3 * x] == theirs[3 * x + 2] && ours[3 * x + 1] == theirs[3 * x + 1] && ours[3 * x + 2] == theirs[3 * x],
                               "the same pixels (row " + std::to_string(row) + ")");
    }
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        ::setenv("SANE_CONFIG_DIR", KF_BENCH_SANE_CONFIG, 1);
        kf::testing::TempRoot root;
        const fs::path folder = kf::core::createUniqueFolder("twain-bench");
        const fs::path first = folder / "ours.bmp";
        // This first pass each way is not timed; it supplies the two pages to compare.
        kf::bench::require(scanOurs(1, &first) == kSheets, "ten sheets through TWAIN");
        kf::bench::secondsOfBoundedRun(scanimageBatch(folder), kScanimageLimitSeconds);
        checkEqual(first, folder / "p1.pnm");

        double ours = 0, theirs = 0;
        for (int round = 0; round < kRounds; ++round) {
            ours += kf::bench::secondsOf([] { kf::bench::require(scanOurs(1) == kSheets, "ten sheets"); });
            theirs += kf::bench::secondsOfBoundedRun(scanimageBatch(folder), kScanimageLimitSeconds);
        }
        // Fifty pages a side; 50 pages in 25 s would print as 120 ppm.
        const double pages = kRounds * kSheets;
        std::printf("twain-pages-per-minute  A4 300 dpi colour x%d   ours %.1f ppm   scanimage --batch %.1f ppm\n",
                    static_cast<int>(pages), pages / ours * 60, pages / theirs * 60);
        kf::bench::report("twain-pages-per-minute", {ours, theirs}, "scanimage --batch", kTarget);

        // A process's peak never goes down again, so each page count is measured in a child of its
        // own.
        const long ten = kf::bench::peakKibOfChild([] { scanOurs(1); }, "ten pages");
        const long fifty = kf::bench::peakKibOfChild([] { scanOurs(5); }, "fifty pages");
        std::printf("twain-peak-memory  10 pages %ld KiB   50 pages %ld KiB   ratio %.2f, lower is better (target <= %.1f: %s)\n", ten, fifty,
                    static_cast<double>(fifty) / ten, kMemoryTarget, fifty <= kMemoryTarget * ten ? "met" : "MISSED");
        fs::remove_all(folder);
    });
}
