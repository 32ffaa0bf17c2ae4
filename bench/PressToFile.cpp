// press-to-file: a button press on the virtual scanner, set as the device sets its named event, through the
// device service, the tray program, a scan process and the folder link to the delivered JPEG, one A4 colour
// sheet at 300 dpi per press. The anchor, in the same run, is the direct chain started at the press:
// scanimage of the SANE test backend piped into cjpeg -quality 75, the JPEG written under a temporary name
// and renamed into its folder. Presses alternate between the two. Targets: the file's P50 at most twice the
// chain's and at most 700 ms, its P95 at most 1 s (on a quiet machine: the load is printed).
#include "bench/ScanWorld.h"
#include "outside/devicekit/ButtonEvents.h"
#include "platform/core/Guid.h"
#include "platform/core/testing/Programs.h"
#include "platform/image/ImageFile.h"
#include "platform/ipc/LaunchRecord.h"
#include "platform/kobj/KernelObjects.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kf::bench::waitFor;

constexpr int kPresses = 30;
constexpr double kFileP50TargetRatio = 2.0;
constexpr double kFileP50TargetMs = 700;
constexpr double kFileP95TargetMs = 1000;
constexpr DWORD kJobWaitMs = 60000;

void require(bool condition, const std::string& what)
{
    if (!condition) throw std::runtime_error(what);
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Final names that appear in a folder, as inotify reports them (a rename into place or a link).
class ArrivalWatch {
public:
    explicit ArrivalWatch(const fs::path& folder) : m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        require(m_fd >= 0 && inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CREATE) >= 0, "inotify on " + folder.string());
    }
    ~ArrivalWatch() { close(m_fd); }

    // The first new name ending in suffix and its time of arrival; throws after the limit.
    std::pair<std::string, Clock::time_point> next(const std::string& suffix, std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
                if (it->first.size() > suffix.size() && it->first.ends_with(suffix)) {
                    auto found = *it;
                    m_pending.erase(it);
                    return found;
                }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            require(left > 0, "no file arrived within " + std::to_string(limit.count()) + " s");
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            const auto at = Clock::now();
            alignas(inotify_event) char buffer[8192];
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            for (ssize_t i = 0; i < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + i);
                if (event->len > 0 && event->name[0] != '.') m_pending.emplace_back(event->name, at);
                i += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    std::vector<std::pair<std::string, Clock::time_point>> m_pending;
};

struct Percentiles {
    double p50 = 0, p95 = 0, max = 0;
};

Percentiles percentiles(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)], values.back()};
}

// The time stamps ("YYYY-MM-DD HH:MM:SS.mmm") of the log lines that contain text, as wall-clock times.
std::vector<std::chrono::system_clock::time_point> stampsOf(const fs::path& log, const std::string& text)
{
    std::vector<std::chrono::system_clock::time_point> stamps;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) == std::string::npos || line.size() < 23) continue;
        std::tm t{};
        int ms = 0;
        if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                        &t.tm_sec, &ms) != 7)
            continue;
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        t.tm_isdst = -1;
        stamps.push_back(std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(ms));
    }
    return stamps;
}

std::string pictureSize(const fs::path& file)
{
    const auto bitmap = kf::image::readImage(file);
    return std::to_string(bitmap.width()) + " x " + std::to_string(bitmap.height());
}


int measure(const kf::bench::ScanWorld& world)
{
    const HANDLE ends[] = {CreateEvent(nullptr, TRUE, FALSE, "Global\\KF_DT_EVENT_SCAN_COMPLETE"),
                           CreateEvent(nullptr, TRUE, FALSE, "Global\\KF_DT_EVENT_SCAN_ERROR")};
    require(ends[0] && ends[1], "the broadcast events");

    const int service = kf::testing::startProgram({(fs::path(KF_STAGE) / "DeviceService").string(), "-StandAlone"});
    require(service > 0, "DeviceService -StandAlone");
    const fs::path anchorFolder = world.root() / "Anchor";
    fs::create_directories(anchorFolder);
    struct Stop {
        int service;
        ~Stop()
        {
            kill(service, SIGTERM);
            kf::testing::waitProgram(service);
            for (const auto& server : kf::ipc::runningLaunchedServers()) kill(server.pid, SIGKILL);
        }
    } stop{service};

    const auto buttons = kf::devicekit::buttonEvents(kf::devicekit::deviceId(*GUID::parse(kf::bench::kDemoClass), ""), "Scan", 1, 0, "");
    require(buttons.size() == 1, "the button's event");
    const std::string buttonEvent = buttons[0].name;
    waitFor("the device service to monitor the button", std::chrono::seconds(30), [&] {
        const HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, buttonEvent.c_str());
        if (event) CloseHandle(event);
        return event != 0;
    });

    ArrivalWatch ours(world.deliveryFolder());
    ArrivalWatch theirs(anchorFolder);
    const fs::path runnerLog = world.logFolder() / "JobRunner.log";
    // The folder link names each job log after the wall-clock time InvokeLink began ("YYYY_MM_DD HH_MM_SS.mmm").
    const fs::path linkLogs = world.root() / "home/.local/share/Trevalon/Keyfold 4/Logs/Transfer to Storage";
    std::set<std::string> seenLinkLogs;
    auto newInvokeStamp = [&]() -> std::optional<std::chrono::system_clock::time_point> {
        std::optional<std::chrono::system_clock::time_point> stamp;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(linkLogs, ec)) {
            const std::string name = entry.path().filename();
            if (entry.path().extension() != ".log" || !seenLinkLogs.insert(name).second) continue;
            std::tm t{};
            int ms = 0;
            if (std::sscanf(name.c_str(), "%d_%d_%d %d_%d_%d.%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                            &t.tm_sec, &ms) != 7)
                continue;
            t.tm_year -= 1900;
            t.tm_mon -= 1;
            t.tm_isdst = -1;
            stamp = std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(ms);
        }
        return stamp;
    };
    std::vector<double> toJobStart, toFile, toInvoke;
    std::set<std::string> names;

    // One press of ours: the sheet loaded first (untimed), the event set as the device sets it, timed to the
    // scan process's job start and to the file's arrival; then the job's end.
    auto pressOurs = [&](bool timed) -> double {
        world.loadSheets(1);
        ResetEvent(ends[0]);
        ResetEvent(ends[1]);
        const std::size_t startsBefore = stampsOf(runnerLog, "Scan: the job of").size();
        const auto wall = std::chrono::system_clock::now();
        const auto t0 = Clock::now();
        require(kf::devicekit::setNamedEvent(buttonEvent), "the device service monitors the button");
        const auto [name, arrived] = ours.next(".jpg", std::chrono::seconds(60));
        require(WaitForMultipleObjects(2, ends, FALSE, kJobWaitMs) == WAIT_OBJECT_0, "the job did not complete");
        require(names.insert(name).second, "a press delivered a name twice: " + name);
        const double file = msBetween(t0, arrived);
        if (!timed) return file;
        toFile.push_back(file);
        const auto starts = stampsOf(runnerLog, "Scan: the job of");
        require(starts.size() == startsBefore + 1, "the scan process logged its job's start");
        toJobStart.push_back(std::chrono::duration<double, std::milli>(starts.back() - wall).count());
        if (const auto invoked = newInvokeStamp()) toInvoke.push_back(std::chrono::duration<double, std::milli>(*invoked - wall).count());
        return file;
    };
    // One press of the anchor: the direct chain started at the press, timed to its file's arrival.
    int anchorPresses = 0;
    std::vector<double> anchorFile;
    auto pressAnchor = [&]() {
        const std::string number = std::to_string(++anchorPresses);
        const fs::path part = anchorFolder / (".scan-" + number + ".tmp");
        const auto t0 = Clock::now();
        int chain[2];
        require(pipe2(chain, O_CLOEXEC) == 0, "a pipe");
        const int out = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        require(out >= 0, "the anchor's file");
        setenv("SANE_CONFIG_DIR", kf::bench::saneTestConfig().c_str(), 1); // the anchor's, inherited by scanimage alone
        const int scan = kf::testing::startProgram({"scanimage", "-d", "test", "--mode", "Color", "--resolution", "300", "-x", "210",
                                                    "-y", "297", "--format=pnm"},
                                                   -1, chain[1]);
        setenv("SANE_CONFIG_DIR", (world.root() / "sane").c_str(), 1);
        const int code = kf::testing::startProgram({"cjpeg", "-quality", "75"}, chain[0], out);
        close(chain[0]);
        close(chain[1]);
        close(out);
        require(kf::testing::waitProgram(scan) == 0 && kf::testing::waitProgram(code) == 0, "scanimage | cjpeg");
        fs::rename(part, anchorFolder / ("scan-" + number + ".jpg"));
        const auto [name, arrived] = theirs.next(".jpg", std::chrono::seconds(120));
        anchorFile.push_back(msBetween(t0, arrived));
        return name;
    };

    const double cold = pressOurs(false);
    newInvokeStamp();
    const std::string firstAnchor = pressAnchor();
    anchorFile.clear();
    // Both sides give JPEGs of one size.
    const std::string oursSize = pictureSize(world.deliveryFolder() / *names.begin());
    const std::string theirSize = pictureSize(anchorFolder / firstAnchor);
    std::printf("check: ours %s, anchor %s pixels\n", oursSize.c_str(), theirSize.c_str());
    require(oursSize == theirSize, "both sides give pictures of one size");

    for (int i = 0; i < kPresses; ++i) {
        pressOurs(true);
        pressAnchor();
    }
    const std::size_t linkLogCount = seenLinkLogs.size();

    std::size_t delivered = 0;
    for (const auto& entry : fs::directory_iterator(world.deliveryFolder()))
        if (entry.path().extension() == ".jpg") ++delivered;
    const Percentiles start = percentiles(toJobStart), file = percentiles(toFile), anchorP = percentiles(anchorFile);
    std::printf("press-to-file: %d presses each, one A4 colour sheet at 300 dpi, JPEG q75\n", kPresses);
    std::printf("  cold press (starts the link broker): %.0f ms to the file\n", cold);
    std::printf("  ours   press -> job start  P50 %7.1f  P95 %7.1f  max %7.1f ms\n", start.p50, start.p95, start.max);
    if (!toInvoke.empty()) {
        const Percentiles invoke = percentiles(toInvoke);
        std::printf("  ours   press -> InvokeLink P50 %7.1f  P95 %7.1f  max %7.1f ms (link log stamps, ms)\n", invoke.p50,
                    invoke.p95, invoke.max);
    }
    std::printf("  ours   press -> file       P50 %7.1f  P95 %7.1f  max %7.1f ms\n", file.p50, file.p95, file.max);
    std::printf("  anchor press -> file       P50 %7.1f  P95 %7.1f  max %7.1f ms (scanimage | cjpeg started at the press)\n",
                anchorP.p50, anchorP.p95, anchorP.max);
    std::printf("  ratio ours/anchor to file, lower is better: P50 %.2f, P95 %.2f\n", file.p50 / anchorP.p50, file.p95 / anchorP.p95);
    std::printf("  files: %zu delivered for %d presses (cold included), %zu link logs\n", delivered, kPresses + 1, linkLogCount);
    double load[3] = {};
    if (std::FILE* loadavg = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(loadavg, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
        std::fclose(loadavg);
    }
    const bool met = file.p50 <= kFileP50TargetRatio * anchorP.p50 && file.p50 <= kFileP50TargetMs && file.p95 <= kFileP95TargetMs &&
                     delivered == static_cast<std::size_t>(kPresses + 1);
    std::printf("  target: file P50 <= %.1f x anchor and <= %.0f ms, P95 <= %.0f ms, no file lost: %s (load average %.1f %.1f %.1f "
                "on %ld cores; the targets hold for a quiet machine)\n",
                kFileP50TargetRatio, kFileP50TargetMs, kFileP95TargetMs, met ? "met" : "MISSED", load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
    return 0;
}

} // namespace

int main() { return kf::bench::runInScanWorld("bench_press_to_file", measure); }
