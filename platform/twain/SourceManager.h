#pragma once
// The TWAIN data source manager of this system: its sources are the SANE devices of this process's SANE
// layer, named as the SANE device object names their units. One application at a time opens it and one
// source at a time; everything runs on the thread that calls the entry point (SANE is used only there).
// A source writes its pages as BMP files (file transfers only).
//
// A source's interface asks for work through thread messages to the thread that owns the application's
// window (hParent): kSourceUiScan and kSourceUiClose, which MSG_PROCESSEVENT turns into MSG_XFERREADY
// and MSG_CLOSEDSREQ.
#include "platform/core/Types.h"
#include "platform/twain/Twain.h"

#include <functional>
#include <memory>
#include <string>

namespace kf::twain {

constexpr std::uint32_t kSourceUiScan = 0x8000 + 0x0471;   // WM_APP + 0x471
constexpr std::uint32_t kSourceUiClose = 0x8000 + 0x0472;

// The user's choices in a source's interface, applied when a scan starts.
struct SourceChoices {
    TW_UINT16 pixelType = TWPT_RGB;
    int resolution = 300;
    bool feeder = false;
    bool duplex = false;
};

// The source's interface (SANE has none of its own). Shown while the source is enabled with ShowUI TRUE.
class SourceUi {
public:
    virtual ~SourceUi() = default;
    // Shown for productName; requests go as thread messages to ownerThread. choices may be changed by the
    // user until the next scan starts.
    virtual void show(const std::string& productName, DWORD ownerThread, SourceChoices& choices) = 0;
    virtual void hide() = 0;
    // Called while page (from 1 within the open source) is read, once per block: false cancels the page.
    virtual bool keepReading(int page) = 0;
};
using SourceUiFactory = std::function<std::unique_ptr<SourceUi>()>;

// Sets what makes the interface of an enabled source; none: sources shown with ShowUI TRUE only take
// the requests posted to the application's thread.
void setSourceUi(SourceUiFactory factory);

// Starts SANE for the manager and answers its entry point; null when SANE cannot start (no manager).
DSMENTRYPROC openManager();

// A source's ProductName from the unit name "<vendor> <model> #<n>": at most 33 bytes, keeping " #<n>"
// and cutting the model part when the whole does not fit.
std::string productNameOf(const std::string& unitName);

} // namespace kf::twain
