// The settings fingerprint with 8 scanners and 2,000 desktop entries, the mail client unchanged, beside a
// poll that runs `find <applications folders> -maxdepth 2 -name '*.desktop'` for every round. Both count
// the same entries. Also prints one check after a change of mimeapps.list (xdg-mime is asked again) and
// the first-start generation of the shipped templates.
#include "platform/core/Log.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/core/Text.h"
#include "tray/ExeModule.h"
#include "tray/SettingsCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// With 200 samples the statistics in summarise() have fixed places: the median is sorted element
// 100 and the 95th percentile is element 190. Fewer rounds leave less of a tail behind the p95
// figure.
constexpr int kRounds = 200;
constexpr int kScanners = 8;
constexpr int kEntries = 2000;

// Throws instead of asserting, so the checks also hold in builds with NDEBUG and the temporary
// root is unwound on failure. The message string is built on every call, even when the condition
// holds, so calls belong outside the timed spans.
void require(bool condition, const std::string& what)
{
    if (!condition) throw std::runtime_error(what);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Summary {
    double median;
    double p95;
};
// Takes the vector by value because sorting must not disturb the caller's order of rounds. It must
// not be empty, as element size/2 is read without a test; for an even count that is the upper of
// the two middle values.
Summary summarise(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[(times.size() * 95) / 100]};
}

void writeFile(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the text is flushed and the file closed before the function
    // returns. An existing file is truncated, which is how mimeapps.list is replaced later on.
    std::ofstream(file) << text;
}

// Builds the folders and registry keys first, lets one check settle, takes a baseline, then times
// quiet rounds against it. The mail client change and the template generation come last because
// both alter the state that the quiet rounds need to stay still.
int run()
{
    kf::testing::TempRoot root;
    const fs::path user = root.path() / "data";
    const fs::path system = root.path() / "system";
    // The final 1 overwrites inherited values, so the desktop files and mimeapps.list of the
    // person running the benchmark stay out of the count.
    setenv("XDG_DATA_HOME", user.c_str(), 1);
    setenv("XDG_DATA_DIRS", system.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root.path() / "config-dirs").c_str(), 1);
    // Entries in both folders, a quarter of them one level down as vendors install them.
    for (int i = 0; i < kEntries; ++i) {
        // Odd numbers go to the user's folder, even ones to the system's, and only remainder 3
        // goes into "vendor". So program3 lands in user/applications/vendor, program1 in
        // user/applications and program0 in system/applications: 1000 system entries, 500 user
        // entries and 500 user entries one level down.
        const fs::path folder = (i % 2 ? user : system) / "applications" / (i % 4 == 3 ? "vendor" : "");
        writeFile(folder / ("program" + std::to_string(i) + ".desktop"), "[Desktop Entry]\nType=Application\nExec=sh\n");
    }
    writeFile(system / "applications" / "mailer.desktop", "[Desktop Entry]\nType=Application\nExec=sh %u\n");
    writeFile(system / "applications" / "other.desktop", "[Desktop Entry]\nType=Application\nExec=sh %u\n");
    writeFile(root.path() / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=mailer.desktop\n");

    kf::tray::HardwareTable table;
    for (int i = 0; i < kScanners; ++i) {
        kf::tray::HardwareRecord record{};
        const std::string name = "Scanner " + std::to_string(i);
        kf::core::copyToField(record.name, name + " #1");
        table.push_back(record);
        // The key name is the device name without "#1" but with the space before it, as in
        // "Scanner 3 " for "Scanner 3 #1". The deletion loop below has to spell the same trailing
        // space to reach the same key.
        kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + name + " ");
        // Scanners 1, 3, 5 and 7 also get a machine-wide key with a limit.
        if (i % 2) kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\" + name + " ").writeDword("MaxPageLength", 14000);
    }
    kf::tray::OptionString options;
    kf::tray::MailClientName mail;
    // The first check takes the limits in and asks for new defaults; the generation would take those.
    kf::tray::CheckSettingsChanges(table, options, mail);
    // Visits the same odd scanners that were given a machine key above. It has to run before the
    // baseline is taken, so that the baseline describes the state the rounds will see.
    for (int i = 1; i < kScanners; i += 2)
        kf::registry::Key::open(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\Scanner " + std::to_string(i) + " ",
                                KEY_ALL_ACCESS)
            .deleteValue("RegenerateDefaults");

    // The depth counts from each applications folder: its own files are at depth 1 and those in
    // "vendor" at depth 2, so a limit of 2 reaches every entry written above.
    const std::vector<std::string> find = {"find", (user / "applications").string(), (system / "applications").string(),
                                           "-maxdepth", "2", "-name", "*.desktop"};
    std::vector<double> ours;
    std::vector<double> theirs;
    const DWORD steady = kf::tray::CheckSettingsChanges(table, options, mail);
    // Remembered so that the comparison after the loop covers all 200 rounds at once; a single
    // extra query in any of them makes the numbers differ.
    const std::size_t asked = mail.queries();
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        const DWORD fingerprint = kf::tray::CheckSettingsChanges(table, options, mail);
        ours.push_back(seconds(Clock::now() - start));
        require(fingerprint == steady, "the fingerprint moved without a change");
        start = Clock::now();
        // The time includes starting the process and collecting its output, since a poll made this
        // way pays for both each time.
        const auto listed = kf::testing::runProgramCapturing(find);
        theirs.push_back(seconds(Clock::now() - start));
        require(listed.status == 0, "find failed");
        if (round == 0) {
            // One line per entry: 2000 programs plus mailer and other give 2002, so the baseline
            // must be 2004. Once is enough, because every later round is held to the same
            // baseline.
            const auto lines = static_cast<std::size_t>(std::count(listed.out.begin(), listed.out.end(), '\n'));
            // The fingerprint counts the entries and the machine's two keys "Trevalon\Keyfold 4.0".
            require(lines + 2 == steady, "find lists " + std::to_string(lines) + " entries, the check counted " +
                                         std::to_string(steady));
        }
    }
    require(mail.queries() == asked, "a quiet check asked xdg-mime");
    const Summary a = summarise(ours);
    const Summary b = summarise(theirs);
    // A missed target is only printed; the exit status still depends on the require() calls alone.
    std::printf("settings-check  8 scanners, %d entries x%d   ours median %.5f s p95 %.5f s   "
                "find median %.5f s p95 %.5f s   ratio ours/anchor %.3f, lower is better (target <= 1: %s)\n",
                kEntries + 2, kRounds, a.median, a.p95, b.median, b.p95, a.median / b.median,
                a.median / b.median <= 1 ? "met" : "MISSED");

    writeFile(root.path() / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=other.desktop\n");
    auto start = Clock::now();
    const DWORD changed = kf::tray::CheckSettingsChanges(table, options, mail);
    std::printf("settings-check after a mimeapps.list change (xdg-mime asked)   %.5f s\n", seconds(Clock::now() - start));
    // One change of mail client moves the fingerprint by exactly 100, here from 2004 to 2104,
    // while the entry count stays the same.
    require(changed == steady + 100, "the new mail client was not seen");

    // The shipped templates' first start: every scanner's defaults made in a fresh registry.
    require(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE}) == 0, "registering the store");
    kf::tray::CExeModule module;
    module.setProfilesFolder(KF_SHIPPED_PROFILES);
    start = Clock::now();
    module.GenerateDefaults(false, false);
    std::printf("first-start generation of the shipped templates (START to END)   %.3f s\n", seconds(Clock::now() - start));
    // Looked up after the clock has been read, so the proof that events were made costs the
    // measured time nothing.
    require(kf::registry::Key::tryOpen(HKEY_CURRENT_USER,
                                       "Software\\Trevalon\\Keyfold 4.0\\Keyfold Virtual Scanner\\EventProfiles\\Scan")
                .has_value(),
            "the shipped templates made no events");
    return 0;
}

} // namespace

int main()
{
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_settings_check: %s\n", e.what());
        return 1;
    }
}
