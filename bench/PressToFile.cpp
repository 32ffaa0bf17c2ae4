// press-to-file: a button press, set as the device sets its named event, through the device service, the
// tray program, a scan process and the folder link to the delivered JPEG, one A4 colour sheet at 300 dpi per
// press. Two roads of ours are timed: the SANE device object scanning the SANE test backend with the
// anchor's options (colour, 300 dpi, 210 x 297 mm, the colour test picture), which compares like with like,
// and the virtual scanner, which draws each page itself. The anchor, in the same run, is the direct chain
// started at the press: scanimage of the SANE test backend piped into cjpeg -quality 75, the JPEG written
// under a temporary name and renamed into its folder. Presses alternate between the three. Targets, for the
// SANE road, quiet and loaded alike: the file's P50 at most 1.5 times the chain's and at most 700 ms, its P95
// at most 1 s (the load is printed).
#include "bench/ScanWorld.h"
#include "outside/devicekit/ButtonEvents.h"
#include "platform/core/Guid.h"
#include "platform/core/testing/Programs.h"
#include "platform/image/ImageFile.h"
#include "platform/ipc/LaunchRecord.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kf::bench::waitFor;

constexpr int kPresses = 30;
constexpr double kFileP50TargetRatio = 1.5;
constexpr double kFileP50TargetMs = 700;
constexpr double kFileP95TargetMs = 1000;
constexpr DWORD kJobWaitMs = 60000;
// The anchor's chain ends in a fraction of a second; one that lives this long hangs, and is pressed again
// at most this many times.
constexpr std::chrono::seconds kChainLimit{30};
constexpr int kChainAttempts = 3;

// The SANE device object and the test backend's first unit, whose test options give it one readable button.
constexpr const char* kSaneClass = "{3F1C7B52-8E4D-4A69-9C0B-2D5E7A1F6B34}";
constexpr const char* kSaneUnit = "Noname frontend-tester #1";
constexpr const char* kSaneButton = "bool-hard-select-soft-detect";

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

// Kills the programs of the anchor's chain that are still running when the limit passes: scanimage of the
// test backend now and then hangs in its exit (in dlclose, on the loader's lock) and would hold the press
// forever. The waits on the chain stay the caller's own, so the chain's time is what it is without the
// watch. Programs are reached through pidfds, so a program already waited for is never confused with
// another that took its pid (glibc 2.36 declares the pidfd calls without C linkage, so they are made as
// system calls).
class ChainWatch {
public:
    ChainWatch(const std::vector<int>& pids, std::chrono::seconds limit)
    {
        for (const int pid : pids) m_pidfds.push_back(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        m_thread = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (m_ended.wait_for(lock, limit, [this] { return m_finished; })) return;
            m_fired = true;
            for (const int fd : m_pidfds)
                if (fd >= 0) syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        });
    }
    ~ChainWatch() { finish(); }

    // Ends the watch; true when it killed the chain.
    bool finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_ended.notify_all();
        if (m_thread.joinable()) m_thread.join();
        for (int& fd : m_pidfds)
            if (fd >= 0) close(std::exchange(fd, -1));
        return m_fired;
    }

private:
    std::vector<int> m_pidfds;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_finished = false;
    bool m_fired = false;
    std::thread m_thread;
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

// The SANE test backend as a scanner of the world, set up before the device service starts: the world's
// SANE configuration enables the backend with its test options (for the button), an A4 page and the colour
// test picture the anchor scans, and the button's event scans as the anchor does (colour, 300 dpi, A4 on
// the scanner's default area) into one JPEG of quality 75 per page, delivered through the folder link as
// soon as it is written. The event is written here rather than taken from the default the tray program
// makes for a SANE button (a PDF of all pages), so that both sides make the same file. A job scans from
// the feeder whenever the device has one holding paper, and the test backend's feeder always holds ten
// sheets: the scan process's test feed count lets one sheet through per press, as one sheet lies in the
// virtual scanner's feeder (the backend gives the same picture from either source).
void addSaneScanner(const kf::bench::ScanWorld& world)
{
    const fs::path sane = world.root() / "sane";
    std::ofstream(sane / "dll.conf") << "test\n";
    std::ofstream(sane / "test.conf") << "enable-test-options true\ntest-picture \"Color pattern\"\ngeometry_max 300.0\n";

    const std::string unit = std::string("Software\\Trevalon\\Keyfold 4.0\\") + kSaneUnit;
    auto device = kf::registry::Key::create(HKEY_CURRENT_USER, unit);
    device.writeDword("TestMode", 1);
    device.writeDword("FeedCount", 1);
    auto event = kf::registry::Key::create(HKEY_CURRENT_USER, unit + "\\EventProfiles\\" + kSaneButton);
    event.writeString("Name", "Scan to folder");
    event.writeDword("Flags", 0x10040); // a storage destination, each page delivered as soon as it is written
    event.writeString("ScanConfig", "SaneColour300");
    event.writeDword("Transfer", 0x20002); // JPEG files, one per page
    event.writeDword("JPGQuality", 75);
    event.writeDword("PDFQuality", 0);
    event.writeString("Link", "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}{9EF5673A-1BA9-434D-9D2D-0245F979F705}{Transfer to Storage}");
    auto scan = kf::registry::Key::create(HKEY_CURRENT_USER, unit + "\\ScanProfiles\\SaneColour300");
    scan.writeString("Name", "Colour 300 dpi A4");
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, DWORD>>{
             {"Flags", 0}, {"DataType", 4}, {"PixelBits", 24}, {"Intensity", 0}, {"Contrast", 0}, {"Xresolution", 300},
             {"Yresolution", 300}, {"PageWidth", 8268}, {"PageHeight", 11693}, {"Autorotate90", 0}, {"ScanHardware", 2},
             {"Duplex", 0}, {"ShowProgress", 0}, {"LinkConfig", 0}, {"UIConfig", 0}})
        scan.writeDword(name, value);
}

int measure(const kf::bench::ScanWorld& world)
{
    const HANDLE ends[] = {CreateEvent(nullptr, TRUE, FALSE, "Global\\KF_DT_EVENT_SCAN_COMPLETE"),
                           CreateEvent(nullptr, TRUE, FALSE, "Global\\KF_DT_EVENT_SCAN_ERROR")};
    require(ends[0] && ends[1], "the broadcast events");
    addSaneScanner(world);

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

    // The press events of the two roads, as the device service names them for each device's button.
    const auto demoButtons =
        kf::devicekit::buttonEvents(kf::devicekit::deviceId(*GUID::parse(kf::bench::kDemoClass), ""), "Scan", 1, 0, "");
    const auto saneButtons =
        kf::devicekit::buttonEvents(kf::devicekit::deviceId(*GUID::parse(kSaneClass), kSaneUnit), kSaneButton, 1, 0, "MULTISCANNER");
    require(demoButtons.size() == 1 && saneButtons.size() == 1, "the buttons' events");
    for (const auto* buttons : {&demoButtons, &saneButtons}) {
        const std::string name = (*buttons)[0].name;
        waitFor("the device service to monitor " + name, std::chrono::seconds(60), [&] {
            const HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, name.c_str());
            if (event) CloseHandle(event);
            return event != 0;
        });
    }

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
    std::set<std::string> names;
    auto deliveredFiles = [&] {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(world.deliveryFolder()))
            if (entry.path().extension() == ".jpg") ++count;
        return count;
    };

    // One road of ours: the button whose event a press sets, what is made ready before each press
    // (untimed), and its times.
    struct Road {
        Road(std::string roadName, std::string pressEvent, std::function<void()> beforePress)
            : name(std::move(roadName)), event(std::move(pressEvent)), prepare(std::move(beforePress))
        {
        }
        std::string name;
        std::string event;
        std::function<void()> prepare;
        std::string firstFile;
        double cold = 0;
        std::vector<double> toJobStart, toJobEnd, toFile, toInvoke;
    };
    Road sane("SANE", saneButtons[0].name, [] {});
    Road virtualScanner("virtual", demoButtons[0].name, [&] { world.loadSheets(1); });

    // One press of ours: the road made ready, the event set as the device sets it, timed to the scan
    // process's job start and to the file's arrival; then the job's end.
    auto pressOurs = [&](Road& road, bool timed) {
        road.prepare();
        ResetEvent(ends[0]);
        ResetEvent(ends[1]);
        const std::size_t startsBefore = stampsOf(runnerLog, "Scan: the job of").size();
        const std::size_t filesBefore = deliveredFiles();
        const auto wall = std::chrono::system_clock::now();
        const auto t0 = Clock::now();
        require(kf::devicekit::setNamedEvent(road.event), "the device service monitors " + road.event);
        const auto [name, arrived] = ours.next(".jpg", std::chrono::seconds(60));
        require(WaitForMultipleObjects(2, ends, FALSE, kJobWaitMs) == WAIT_OBJECT_0, "the " + road.name + " job did not complete");
        require(names.insert(name).second, "a press delivered a name twice: " + name);
        // One sheet, one file: a press that delivers more would hand its later files to the next press's timing.
        const std::size_t filesNow = deliveredFiles();
        require(filesNow == filesBefore + 1, "a press on the " + road.name + " road delivered " + std::to_string(filesNow - filesBefore) +
                                                 " files for one sheet");
        const double file = msBetween(t0, arrived);
        if (!timed) {
            road.cold = file;
            road.firstFile = name;
            newInvokeStamp();
            return;
        }
        road.toFile.push_back(file);
        const auto starts = stampsOf(runnerLog, "Scan: the job of");
        require(starts.size() == startsBefore + 1, "the scan process logged its job's start");
        road.toJobStart.push_back(std::chrono::duration<double, std::milli>(starts.back() - wall).count());
        road.toJobEnd.push_back(std::chrono::duration<double, std::milli>(stampsOf(runnerLog, "Scan: the job ends").back() - wall).count());
        if (const auto invoked = newInvokeStamp())
            road.toInvoke.push_back(std::chrono::duration<double, std::milli>(*invoked - wall).count());
    };
    // One press of the anchor: the direct chain started at the press, timed to its file's arrival. A chain
    // that hangs is killed at the limit and pressed again; its time does not count.
    int anchorPresses = 0;
    int anchorHangs = 0;
    std::vector<double> anchorFile;
    auto pressAnchor = [&]() {
        const std::string number = std::to_string(++anchorPresses);
        const fs::path part = anchorFolder / (".scan-" + number + ".tmp");
        for (int attempt = 1;; ++attempt) {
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
            require(scan > 0 && code > 0, "starting scanimage | cjpeg");
            ChainWatch watch({scan, code}, kChainLimit);
            const int scanned = kf::testing::waitProgram(scan);
            const int coded = kf::testing::waitProgram(code);
            if (watch.finish()) {
                ++anchorHangs;
                std::printf("anchor press %s: scanimage | cjpeg did not end within %lld s (attempt %d); killed\n", number.c_str(),
                            static_cast<long long>(kChainLimit.count()), attempt);
                require(attempt < kChainAttempts, "scanimage | cjpeg hung at " + std::to_string(kChainAttempts) + " attempts in a row");
                continue;
            }
            require(scanned == 0 && coded == 0, "scanimage | cjpeg");
            fs::rename(part, anchorFolder / ("scan-" + number + ".jpg"));
            const auto [name, arrived] = theirs.next(".jpg", std::chrono::seconds(120));
            anchorFile.push_back(msBetween(t0, arrived));
            return name;
        }
    };

    // The cold presses (the first starts the link broker, the SANE road's first opens the backend).
    pressOurs(virtualScanner, false);
    pressOurs(sane, false);
    const std::string firstAnchor = pressAnchor();
    anchorFile.clear();
    // Every side gives JPEGs of one size.
    const std::string theirSize = pictureSize(anchorFolder / firstAnchor);
    for (const Road* road : {&sane, &virtualScanner}) {
        const std::string size = pictureSize(world.deliveryFolder() / road->firstFile);
        std::printf("check: ours (%s) %s, anchor %s pixels\n", road->name.c_str(), size.c_str(), theirSize.c_str());
        require(size == theirSize, "the " + road->name + " road and the anchor give pictures of one size");
    }

    for (int i = 0; i < kPresses; ++i) {
        pressOurs(sane, true);
        pressOurs(virtualScanner, true);
        pressAnchor();
    }
    const std::size_t linkLogCount = seenLinkLogs.size();

    const std::size_t delivered = deliveredFiles();
    const std::size_t pressed = 2 * (kPresses + 1);
    const Percentiles anchorP = percentiles(anchorFile);
    std::printf("press-to-file: %d presses on each road, one A4 colour sheet at 300 dpi, JPEG q75\n", kPresses);
    for (const Road* road : {&sane, &virtualScanner}) {
        const Percentiles start = percentiles(road->toJobStart), file = percentiles(road->toFile);
        const char* label = road->name.c_str();
        std::printf("  ours (%s) cold press: %.0f ms to the file\n", label, road->cold);
        std::printf("  ours (%s) press -> job start  P50 %7.1f  P95 %7.1f  max %7.1f ms\n", label, start.p50, start.p95, start.max);
        const Percentiles end = percentiles(road->toJobEnd);
        std::printf("  ours (%s) press -> job end    P50 %7.1f  P95 %7.1f  max %7.1f ms (scan process log stamps: the scan, "
                    "coding and hand-over lie between job start and end)\n",
                    label, end.p50, end.p95, end.max);
        if (!road->toInvoke.empty()) {
            const Percentiles invoke = percentiles(road->toInvoke);
            std::printf("  ours (%s) press -> InvokeLink P50 %7.1f  P95 %7.1f  max %7.1f ms (link log stamps, ms)\n", label,
                        invoke.p50, invoke.p95, invoke.max);
        }
        std::printf("  ours (%s) press -> file       P50 %7.1f  P95 %7.1f  max %7.1f ms\n", label, file.p50, file.p95, file.max);
    }
    std::printf("  anchor press -> file       P50 %7.1f  P95 %7.1f  max %7.1f ms (scanimage -d test | cjpeg started at the press)\n",
                anchorP.p50, anchorP.p95, anchorP.max);
    const Percentiles file = percentiles(sane.toFile), drawn = percentiles(virtualScanner.toFile);
    std::printf("  ratio ours (SANE)/anchor to file, lower is better: P50 %.2f, P95 %.2f (both scan the SANE test backend with "
                "the same options: the ratio is what our press adds to the same scan and coding)\n",
                file.p50 / anchorP.p50, file.p95 / anchorP.p95);
    std::printf("  ratio ours (virtual)/anchor to file, for information: P50 %.2f (the virtual scanner draws each page "
                "itself, so this ratio also holds its drawing)\n",
                drawn.p50 / anchorP.p50);
    if (anchorHangs > 0) std::printf("  anchor chains killed after hanging and pressed again: %d\n", anchorHangs);
    std::printf("  files: %zu delivered for %zu presses (cold included), %zu link logs\n", delivered, pressed, linkLogCount);
    double load[3] = {};
    if (std::FILE* loadavg = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(loadavg, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
        std::fclose(loadavg);
    }
    const bool met = file.p50 <= kFileP50TargetRatio * anchorP.p50 && file.p50 <= kFileP50TargetMs && file.p95 <= kFileP95TargetMs &&
                     delivered == pressed;
    std::printf("  target (SANE road): file P50 <= %.1f x anchor and <= %.0f ms, P95 <= %.0f ms, no file lost: %s (load average "
                "%.1f %.1f %.1f on %ld cores; the targets hold quiet and loaded alike)\n",
                kFileP50TargetRatio, kFileP50TargetMs, kFileP95TargetMs, met ? "met" : "MISSED", load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
    return 0;
}

} // namespace

int main() { return kf::bench::runInScanWorld("bench_press_to_file", measure); }
