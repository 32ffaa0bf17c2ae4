#pragma once
// Test support: drives a device through a scan job the way the scan process does (begin job, paper
// check and feed, lamp wait, start, blocks of each side until a block of 0 bytes, end of page, next
// sheet, end job) and keeps every side's data. Works on anything with
//   LONG command(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses)
//   LONG transfer(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG size, std::uint8_t* buffer)
// that throws HResultError for a failed call.
#include "interfaces/IKFTDevice.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kf::devicekit::testing {

struct ScannedSide {
    int sheet = 0;
    int side = 0;
    int widthBytes = 0;
    int lines = 0;          // lines announced by the record
    int blocks = 0;         // blocks with data
    bool wholeLines = true; // every block held whole lines
    std::vector<std::uint8_t> data;
};

struct ScanJobResult {
    LONG status = 0;        // 0, or the device status that ended the job
    std::vector<ScannedSide> sides;
    _KFSCANINFO record{};
    LONG bufferSize = 0;    // the block size every transfer was offered
};

struct ScanJobOptions {
    bool fromFeeder = false;
    int maxSheets = 1000;
    LONG testFeedCount = 0; // sent after the lamp wait, as test mode does
};

template <typename Device> ScanJobResult runScanJob(Device& device, _KFSCANINFO info, ScanJobOptions options)
{
    using namespace kf::device;
    ScanJobResult result;
    auto finish = [&](LONG status) {
        result.status = status;
        device.command(EndJob, nullptr, nullptr);
        result.record = info;
        return result;
    };
    info.Value = 0;
    if (const LONG status = device.command(BeginJob, &info, nullptr)) return finish(status);
    if (options.fromFeeder) {
        const LONG paper = device.command(PaperCheck, nullptr, nullptr);
        if (paper != Status::PaperPresent) return finish(paper);
        info.ScanHardware = KFSCANHRDW_ADF;
        if (const LONG fed = device.command(FeedSheet, nullptr, nullptr)) return finish(fed);
    }
    // The lamp wait and the start, each asked again while the lamp warms up (without the pauses).
    LONG lamp = device.command(LampCheck, nullptr, nullptr);
    for (int i = 0; lamp == Status::LampWarmingUp && i < 60; ++i) lamp = device.command(LampCheck, nullptr, nullptr);
    if (lamp != 0) return finish(lamp);
    if (options.testFeedCount > 0) {
        info.Value = options.testFeedCount;
        if (const LONG status = device.command(TestFeedCount, &info, nullptr)) return finish(status);
    }
    std::uint8_t background = 0xFF;
    LONG start = device.transfer(StartScan, &info, nullptr, 4, &background);
    for (int i = 0; start == Status::LampWarmingUp && i < 60; ++i) start = device.transfer(StartScan, &info, nullptr, 0, nullptr);
    if (start != 0) return finish(start);

    // The scan process's block size: a sixth of the page, one line when that is over 5 MB.
    long long block = static_cast<long long>(info.WidthBytes) * (info.Lines / 6);
    if (block > 0x4FFFFF || block < info.WidthBytes) block = info.WidthBytes;
    result.bufferSize = static_cast<LONG>(block);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(block + block / 2));

    auto readSide = [&](int sheet, int side, LONG first) {
        ScannedSide s{sheet, side, info.WidthBytes, info.Lines, 0, true, {}};
        for (LONG got = first;; got = device.transfer(NextBlock, &info, nullptr, result.bufferSize, buffer.data())) {
            if (got == 0) break;
            ++s.blocks;
            if (got % info.WidthBytes != 0 || got > result.bufferSize) s.wholeLines = false;
            s.data.insert(s.data.end(), buffer.begin(), buffer.begin() + std::min<LONG>(got, result.bufferSize));
        }
        result.sides.push_back(std::move(s));
    };
    for (int sheet = 1; sheet <= options.maxSheets; ++sheet) {
        info.ActiveSide = 0;
        readSide(sheet, 0, device.transfer(FirstBlock, &info, nullptr, result.bufferSize, buffer.data()));
        if (info.Duplex >= 1) {
            device.transfer(EndPage, &info, nullptr, result.bufferSize, buffer.data());
            device.transfer(FirstBlock, &info, nullptr, result.bufferSize, nullptr);
            info.ActiveSide = 1;
            readSide(sheet, 1, device.transfer(NextBlock, &info, nullptr, result.bufferSize, buffer.data()));
        }
        device.transfer(EndPage, &info, nullptr, result.bufferSize, buffer.data());
        if (!options.fromFeeder || sheet == options.maxSheets) break;
        const LONG paper = device.command(PaperCheck, nullptr, nullptr);
        if (paper == Status::NoPaper) break;
        if (paper != Status::PaperPresent) return finish(paper);
        if (const LONG fed = device.command(FeedSheet, nullptr, nullptr)) return finish(fed);
    }
    return finish(0);
}

} // namespace kf::devicekit::testing
