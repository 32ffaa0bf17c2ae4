#pragma once
// What the TWAIN connection and page transfer need of the scan job, through one narrow interface: the
// device's name text, the abandon test and flag, the job's TWAIN condition code and window, the temp
// space check, the page worker, instant delivery, the prompts, and the page queue. The job driver wraps
// its job in it; tests hand in their own.
#include "platform/core/Types.h"
#include "platform/msg/Message.h"
#include "platform/twain/Twain.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kf::scan {

// A transferred page: its BMP file and what the source said of it.
struct TwainPage {
    std::filesystem::path file;
    // Document number, paper count, page number, back side (1/0), frame number, inverted (1/0), patch
    // code; -1 where the source did not say.
    std::array<LONG, 7> side{-1, -1, -1, -1, -1, -1, -1};
    bool endOfDocument = false;
    DWORD pageCount = 0;  // the page's number within its transfer call

    LONG paperCount() const { return side[1]; }
    LONG backSide() const { return side[3]; }
};

class TwainJobSite {
public:
    virtual ~TwainJobSite() = default;
    // The device object's name text: every unit, separated by ":"; the selected unit's entry is the wanted
    // source name.
    virtual HRESULT deviceNameText(std::string& names, std::string& selected) = 0;
    virtual bool isMultiUnit() = 0;
    // The tray program or the device's "Configure" event is gone.
    virtual bool shouldAbandon() = 0;
    virtual bool isAbandoned() = 0;
    virtual void abandon() = 0;
    virtual void setConditionCode(TW_UINT16 code) = 0;
    virtual void setTwainWindow(HWND window) = 0;
    // The temporary folder's drive has room for a page.
    virtual bool hasTempSpace() = 0;
    // Starts the page worker when the job has none; answers whether the job has one.
    virtual bool ensureWorker() = 0;
    // Instant delivery is on and the transfer is not to BMP files.
    virtual bool instantDeliveryGuarded() = 0;
    virtual void clearInstantDelivery() = 0;
    // The job's format makes multi-page files.
    virtual bool multiPageFormat() = 0;
    // The physical memory available now, in bytes.
    virtual std::uint64_t availableMemory() = 0;
    // "Do you want to cancel the entire job?": true for Yes.
    virtual bool askCancelWholeJob(HWND owner) = 0;
    virtual void showLowDisk() = 0;
    // Names, normalises and queues one page, or the two sides of one sheet in one hold of the queue lock.
    // Answers false when a page was refused (its file is then left for the caller to remove).
    virtual bool queueSingle(const TwainPage& page) = 0;
    virtual bool queuePair(const TwainPage& front, const TwainPage& back) = 0;
};

} // namespace kf::scan
