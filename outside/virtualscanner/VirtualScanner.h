#pragma once
// VirtualScanner: the engine of the virtual scanner's device object. It answers as its description says,
// keeps the state that every instance shares in the unit's state file (sheets, faults, LCD, presses),
// generates its pages as they are transferred and records what it delivered. One instance per device
// object; every method may be called from any thread.
#include "outside/devicekit/ButtonSinkHolder.h"
#include "outside/devicekit/DeviceEngine.h"
#include "outside/devicekit/PollingThread.h"
#include "outside/devicekit/ScanGeometry.h"
#include "outside/virtualscanner/Description.h"
#include "outside/virtualscanner/PageGenerator.h"
#include "outside/virtualscanner/State.h"

#include <memory>
#include <mutex>
#include <optional>

namespace kf::virtualscanner {

class VirtualScanner final : public kf::devicekit::DeviceEngine {
public:
    explicit VirtualScanner(Description description);
    ~VirtualScanner() override;

    std::string nameText() override;
    LONG presence() override;
    int buttonCount() override;
    std::string buttonNames() override;
    std::string resolutions() override;
    _KFSCANINFO scanInfo() override;
    LONG command(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses) override;
    LONG transfer(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG bufferSize, std::uint8_t* buffer) override;
    LONG specificStatus(LONG status) override;
    LONG channels() override;
    std::string capabilities() override;
    std::string modelName() override;
    // The description's Picture (0) or NetworkPicture (1), white pixels transparent; E_NOTIMPL when it
    // names none.
    PictureBits picture(LONG which) override;
    std::optional<CLSID> configurationPage() override { return m_description.configurationPage; }

    const Description& description() const { return m_description; }
    // The state of the selected unit.
    StateStore stateStore() const;

private:
    // What this instance knows of the job in progress.
    struct Job {
        bool active = false;
        bool started = false;          // StartScan succeeded
        int hardware = KFSCANHRDW_FLATBED;
        bool duplex = false;
        kf::devicekit::ScanGeometry geometry;
        int sheetNumber = 0;           // the sheet being scanned, from 1
        int sheetsDone = 0;
        bool sheetLoaded = false;
        int sheetsFed = 0;
        int testFeedLimit = 0;         // sheets the test feed count lets through; 0: off
        std::optional<RenderedPage> page;
        std::vector<std::uint8_t> sparePixels; // the last side's pixel memory, for the next side of the job
        int side = 0;
        int nextLine = 0;
        bool sideRecorded = false;
        int compressionMode = 0;       // 0 bitmap lines, 1 JPEG pages, 2 Group 4 pages
        int jpegQuality = 75;
        bool cropsPaper = false;       // the device cuts the paper out (CropsInDevice with AutoBack 0x2)
        std::vector<std::uint8_t> coded; // the side's compressed data
        std::vector<std::uint8_t> pixelRow; // one row of pixels, for lines of another length
        std::size_t codedSent = 0;
    };
    // The paper's box in the window, in pixels: left, top, right, bottom.
    struct PaperBox {
        LONG left = 0, top = 0, right = 0, bottom = 0;
    };
    PaperBox paperBox(const kf::devicekit::ScanGeometry& g) const;
    // The scan the record asks for, its lines as long as the description makes them.
    kf::devicekit::ScanGeometry scanGeometry(const _KFSCANINFO& info) const;
    // Codes the rendered side as the job's compression mode asks.
    void codeSide();
    LONG deliverCoded(_KFSCANINFO& info, LONG bufferSize, std::uint8_t* buffer);

    LONG runCommand(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses);
    // Command 0x230105A: without a buffer in the Value twin answers the count of table sets in Value;
    // with one fills that many sets of four 256-byte ramps (see the description README).
    LONG deviceToneTables(_KFSCANINFO& record, KFSCANADDRESSES* addresses);
    LONG paperCheck();
    LONG feedSheet();
    LONG startScan(_KFSCANINFO& info, LONG bufferSize, std::uint8_t* buffer);
    LONG startSide(_KFSCANINFO& info, int side);
    LONG deliverLines(_KFSCANINFO& info, LONG bufferSize, std::uint8_t* buffer);
    LONG endPage(_KFSCANINFO& info, bool pageDone);
    void recordSide();
    // Consumes the first armed fault of kind for the current sheet; answers its status, or 0.
    LONG takeFault(FaultKind kind, int sheet, bool forStart = false);
    void updateWatcher();
    void watchState();
    void fail(LONG status);

    const Description m_description;
    mutable std::mutex m_mutex;
    unsigned m_unit = 0;
    std::unique_ptr<StateStore> m_state;
    Job m_job;
    LONG m_lastStatus = 0;
    LONG m_hardwareFeature = 0;
    bool m_monitoring = false;
    kf::devicekit::ButtonSinkHolder m_sink;
    // The watcher runs while a sink is held; the seen values belong to its thread.
    std::mutex m_watcherMutex;
    std::unique_ptr<kf::devicekit::PollingThread> m_watcher;
    unsigned m_pressesSeen = 0;
    bool m_vanishedSeen = false;
};

} // namespace kf::virtualscanner
