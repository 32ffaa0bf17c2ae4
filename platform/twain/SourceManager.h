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
#include <vector>

namespace kf::twain {

constexpr std::uint32_t kSourceUiScan = 0x8000 + 0x0471;   // WM_APP + 0x471
constexpr std::uint32_t kSourceUiClose = 0x8000 + 0x0472;

// The user's choices in a source's interface, applied when a scan starts.
struct SourceChoices {
    TW_UINT16 pixelType = TWPT_RGB;
    int resolution = 300;
    bool feeder = false;
    bool duplex = false;
    // The page area, thousandths of an inch from the bed's top left corner; an empty area is the
    // default: A4, or the bed where it is smaller.
    int left = 0, top = 0, right = 0, bottom = 0;
};

// What the open source's device offers.
struct SourceOffer {
    std::vector<int> resolutions;  // dpi; empty: any
    bool hasFlatbed = true;
    bool hasFeeder = false;
    bool hasDuplex = false;
    int bedWidth = 8500, bedHeight = 11690;  // thousandths of an inch
};

// The source's interface (SANE has none of its own). Shown while the source is enabled with ShowUI TRUE.
// Every call comes on the thread that runs the source.
class SourceUi {
public:
    virtual ~SourceUi() = default;
    // What the device offers; called before show.
    virtual void offer(const SourceOffer&) {}
    // Shown for productName with the choices in force; requests go as thread messages to ownerThread.
    virtual void show(const std::string& productName, DWORD ownerThread, SourceChoices& choices) = 0;
    virtual void hide() = 0;
    // A scan request is being served: the user's latest choices go into choices now.
    virtual void beforeScan(SourceChoices&) {}
    // Called while page (from 1 within the open source) is read, once per block: false cancels the page.
    virtual bool keepReading(int page) = 0;
    // The scan that a scan request started has ended (its last page read, cancelled, or not started).
    virtual void scanEnded() {}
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
