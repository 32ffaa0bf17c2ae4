// The busy check of a press on a scanner whose open is slow (a USB scanner can take a noticeable time; the
// SANE test backend is slowed by the test layer's sane_open). The press's own work up to the scan's start is
// the scan's lock and open (BeginJob of the scan process's device object); before it, the tray asks its own
// device object whether a program outside this system holds the device (HeldElsewhere) while the tray's
// button poller holds the device open, as it does between its polls. Ours: check + scan start; anchor: the
// same scan start without the check. Target: the check adds at most 10 %.
#include "BenchSupport.h"

#include "interfaces/IKFTDevice.h"
#include "outside/sane/SaneScanner.h"
#include "platform/core/HResult.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneLibrary.h"
#include "platform/sane/testing/SaneCalls.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

using namespace kf::device;
using kf::sanedevice::SaneScanner;

namespace {

constexpr auto kSlowOpen = std::chrono::milliseconds(200);
constexpr int kRepeats = 5;
constexpr double kTarget = 1.10;

LONG command(SaneScanner& device, DWORD code, _KFSCANINFO* info = nullptr)
{
    return device.command(code, info, nullptr);
}

// Waits until the poller holds the device open again: an open of our own is then refused as busy (the test
// backend refuses a second open within a process, as a USB backend refuses one from a second process).
void waitUntilPolled()
{
    const auto library = kf::sane::SaneLibrary::acquire();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            kf::sane::SaneDevice::open(library, "test:0");  // closed again at once
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } catch (const kf::core::HResultError&) {
            return;
        }
    }
    throw std::runtime_error("the button poller did not open the device within 60 s");
}

// Starts the poller and waits until it holds the device open.
void startPolling(SaneScanner& monitor)
{
    _KFSCANINFO info{};
    info.Value = kMultiUnitMarker;
    kf::bench::require(command(monitor, MultiUnitQuery, &info) == 0 && monitor.buttonCount() == 1,
                       "the test backend offers one device with one button");
    info.Value = 1;
    kf::bench::require(command(monitor, MonitoringStarts, &info) == 0, "monitoring starts");
    waitUntilPolled();
}

// The scan process's start: its device object takes the lock and opens the device. Ended again at once; the
// poller then opens the device again before the next press, as it does between presses.
void scanStart(SaneScanner& scanner)
{
    _KFSCANINFO info = scanner.scanInfo();
    kf::bench::require(command(scanner, BeginJob, &info) == 0, "the scan opens the device");
}

void pressWithCheck(SaneScanner& tray, SaneScanner& scanner)
{
    _KFSCANINFO info{};
    kf::bench::require(command(tray, HeldElsewhere, &info) == 0 && info.Value == 0, "the device is not held elsewhere");
    scanStart(scanner);
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        ::setenv("SANE_CONFIG_DIR", KF_BENCH_SANE_CONFIG, 1);
        kf::testing::TempRoot root;
        kf::sane::testing::delayOpens(kSlowOpen);
        SaneScanner monitor;  // the tray's button poller
        SaneScanner tray;     // the tray's device object of the press
        SaneScanner scanner;  // the scan process's device object
        startPolling(monitor);
        kf::bench::Times best{1e9, 1e9};
        for (int round = 0; round < kRepeats; ++round) {
            const double ours = kf::bench::secondsOf([&] { pressWithCheck(tray, scanner); });
            command(scanner, EndJob);
            waitUntilPolled();
            const double theirs = kf::bench::secondsOf([&] { scanStart(scanner); });
            command(scanner, EndJob);
            waitUntilPolled();
            best.ours = std::min(best.ours, ours);
            best.theirs = std::min(best.theirs, theirs);
        }
        char name[96];
        std::snprintf(name, sizeof name, "press to scan start, open %lld ms, poller holding", static_cast<long long>(kSlowOpen.count()));
        kf::bench::report(name, best, "the same start without the busy check", kTarget);
        command(monitor, MonitoringStops);
    });
}
