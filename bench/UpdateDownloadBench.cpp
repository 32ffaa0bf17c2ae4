// An update package of 64 MiB fetched over HTTPS on loopback with every check (size, SHA-256 while it
// arrives, the package's control data, the installed version) against `curl --cacert … -o` plus
// `sha256sum` on the same server and file. Both copies are checked equal to the served file first; each
// figure is the median of 5 alternating runs.
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/msg/ThreadCalls.h"
#include "platform/shell/Run.h"
#include "updates/UpdateDownload.h"
#include "updates/tests/UpdateServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kf::updates::DownloadEnd;

namespace {

// Fetches one package with UpdateDownload and again with curl followed by sha256sum, and compares
// the median times. The test server creates the package and supplies the entry with its address
// and digest; ours starts a download and waits until its finished callback has reported. Failures
// are thrown to main's handler, so they end the bench with exit code 1 and no figures. A missed
// target is printed but leaves the exit code 0.
constexpr int kRuns = 5;
constexpr std::uint64_t kPayloadBytes = 64u << 20;

// Needs at least one value; with five runs it picks index 2 of the sorted copy.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// sha256sum prints 64 hexadecimal digits and then the file name, so the first 64 characters are
// the digest.
std::string sha256sumOf(const fs::path& file)
{
    kf::shell::RunResult run;
    if (FAILED(kf::shell::runAndCapture({"sha256sum", file.string()}, &run)) || run.exitCode != 0)
        throw std::runtime_error("sha256sum failed");
    return run.output.substr(0, 64);
}

// Our download to its end; the package's path.
fs::path ours(const kf::updates::UpdateEntry& entry, const fs::path& caFile)
{
    // Empty while the download runs; the callback fills it and ends the wait below. Both variables
    // are declared before the download, so they outlive the callback that refers to them.
    std::optional<DownloadEnd> end;
    std::string reason;
    kf::updates::UpdateDownload download(entry, caFile, {.status = {}, .percent = {}, .finished = [&](DownloadEnd e, const std::string& r) {
                                                             end = e;
                                                             reason = r;
                                                         }});
    if (FAILED(download.start())) throw std::runtime_error("the download did not start");
    while (!end) kf::msg::AnswerWait::create()->wait(5);
    if (*end != DownloadEnd::Verified) throw std::runtime_error("the package was not verified: " + reason);
    // The download object ends with this function, but the caller still reads the file and then
    // removes its folder.
    return download.file();
}

} // namespace

int main()
{
    try {
        kf::testing::TempRoot root;
        kf::updates::testing::UpdateServer server;
        const auto entry = server.addPackage("bench", "kf-update-bench", "1.0", kPayloadBytes);
        const fs::path served = server.root() / fs::path(entry.url).filename();
        const fs::path caFile = kf::updates::testing::UpdateServer::fixtures() / "ca.pem";
        const fs::path theirsFile = root.path() / "curl.deb";

        std::vector<double> oursTimes, theirsTimes;
        for (int run = 0; run < kRuns; ++run) {
            auto start = Clock::now();
            const fs::path file = ours(entry, caFile);
            oursTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            // Compared byte by byte in the first run alone and outside the clock; later runs rely
            // on the Verified result.
            if (run == 0 && kf::core::readFile(file) != kf::core::readFile(served)) throw std::runtime_error("our copy differs");
            // Removes the folder as well, so the next run starts without the earlier package.
            fs::remove_all(file.parent_path());

            start = Clock::now();
            kf::shell::RunResult curl;
            if (FAILED(kf::shell::runAndCapture({"curl", "-sS", "--fail", "--cacert", caFile.string(), "-o", theirsFile.string(), entry.url}, &curl)) ||
                curl.exitCode != 0)
                throw std::runtime_error("curl failed: " + curl.errors);
            // Inside curl's time on purpose of a like comparison: our own time already includes
            // the digest.
            const std::string digest = sha256sumOf(theirsFile);
            theirsTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            // Checked after the clock has stopped, in each run, against the digest the server's
            // entry carries.
            if (digest != entry.sha256) throw std::runtime_error("curl's copy differs");
            fs::remove(theirsFile);
        }
        const double o = median(oursTimes), t = median(theirsTimes), ratio = o / t;
        std::printf("update-download  64 MiB, median of %d   ours %.3f s   curl+sha256sum %.3f s   ratio ours/anchor %.2f, lower is better (target <= 1.2: %s)\n", kRuns, o, t,
                    ratio, ratio <= 1.2 ? "met" : "MISSED");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "update-download: %s\n", e.what());
        return 1;
    }
}
