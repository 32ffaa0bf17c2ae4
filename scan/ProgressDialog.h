#pragma once
// The progress dialog of a scan job that asks for progress: a small topmost window with a growing
// thumbnail of the page being scanned (two side by side for a duplex job), a title naming the scanner and
// the page, or the device's own processing, and a Cancel button. The progress host makes it on 3141 and
// destroys its window on 3142, both on the GUI thread.
//
// The page writer (PreviewPage) and the page queue (ShowSheet) call it on the scan thread, and the
// activity-status object (ShowActivity) on the device's thread. Those calls never touch the window: they
// sample the page into a thumbnail off the GUI thread and post it, with a weak reference, to the GUI
// thread, where a newer thumbnail replaces one not shown yet. Scanning never waits for painting, and each
// call answers the cancelled flag at once.
#include "platform/com/ComPtr.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Image.h"
#include "scan/DeviceScanSupport.h"
#include "scan/PageFiles.h"
#include "scan/ProgressLayout.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kf::scan {

constexpr int kProgressDialogId = 205;
constexpr int kFrontThumbnailId = 203;
constexpr int kBackThumbnailId = 204;
constexpr unsigned kScanningText = 3138;
constexpr unsigned kScanningPageText = 3139;

// The sampled rows of a page side that wait for the GUI thread to become its progress thumbnail of size.
struct PendingThumbnail {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int rows = 0;
    int channels = 1;
    kf::ui::Size size;
};

class CProgressDialog final : public kf::ui::Dialog, public ActivityTarget, public std::enable_shared_from_this<CProgressDialog> {
public:
    using WorkAreaSource = std::function<std::optional<kf::ui::Rect>()>;

    // A dialog whose last reference may go on any thread: the object is always deleted on the GUI thread.
    // workArea defaults to the primary screen's work area. No window exists yet.
    static std::shared_ptr<CProgressDialog> make(std::string shortName, std::string friendlyName, bool duplex,
                                                 bool inDeviceEnhancement, WorkAreaSource workArea = {});
    ~CProgressDialog() override;
    // Template 205.
    static kf::ui::DialogTemplate progressTemplate();

    // GUI thread: lays the dialog out for the record, shows it and answers the pixel step (0: no thumbnails).
    LONG Arrange(const _KFSCANINFO& record);
    // GUI thread: hides and destroys the window; the activity-status object reports to nothing from now.
    void Close();

    // Scan thread: the front (isFront) or back page as far as it is written, read from the page writer's
    // companion; only rows not sampled before are read. firstPreview starts the side's thumbnail anew.
    // pageNumber is the job's page counter. Answers the cancelled flag.
    std::uint8_t PreviewPage(const PageFileRecord& front, const PageFileRecord& back, bool isFront, bool firstPreview,
                             DWORD pageNumber);
    // Scan thread: whole pages that came compressed (a JPEG is decoded once at a reduced scale). Empty
    // paths are skipped. Answers the cancelled flag.
    std::uint8_t ShowSheet(const std::string& frontFile, const std::string& backFile, DWORD pageNumber);
    // Any thread: the device's processing progress, shown until the first page thumbnail.
    void ShowActivity(LONG stage, LONG total, LONG done) override;
    bool isCancelled() const override { return m_cancelled.load(); }
    bool isWindowAlive() const override { return m_alive.load(); }

    // The activity-status object of a job with in-device enhancement (null otherwise), for the device.
    IZTRActvStatus* activityStatus() const { return m_calStatus.get(); }
    // What Arrange decided; read after Arrange.
    const ProgressArrangement& arrangement() const { return m_arrangement; }
    // The scanner's name in the titles: the friendly name for a duplex job, else the short name.
    const std::string& displayName() const { return m_duplex ? m_friendlyName : m_shortName; }
    // GUI thread: the thumbnail a side shows now (null before the first).
    kf::ui::Image shownThumbnail(int side) const { return m_shown[side]; }

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    void onClose() override;
    void onDrawItem(kf::ui::DrawItem& draw) override;

private:
    CProgressDialog(std::string shortName, std::string friendlyName, bool duplex, bool inDeviceEnhancement, WorkAreaSource workArea);

    // A side's thumbnail as sampled so far: one pixel per pixel step, grey or blue-green-red.
    struct Sample {
        std::vector<std::uint8_t> pixels;
        int width = 0;
        int rows = 0;
        int channels = 1;
        DWORD nextLine = 0;   // the next page line to sample
    };
    void sampleNewRows(int side, const PageFileRecord& page, bool restart);
    void sampleBitmapFile(int side, const std::string& file, std::uint32_t& width, std::uint32_t& height);
    void postThumbnail(int side, std::uint32_t pageWidth, std::uint32_t pageHeight);
    void postTitle(std::string title);
    void showPendingThumbnail(int side);
    void showPendingTitle();
    void pageTitle(DWORD pageNumber);
    void warnOnce(const std::string& text);

    std::string m_shortName, m_friendlyName;
    bool m_duplex;
    WorkAreaSource m_workArea;
    ProgressArrangement m_arrangement;
    LONG m_expectedLines = 0;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_showsProcessing{true};
    std::atomic<bool> m_alive{false};
    std::atomic<bool> m_warned{false};
    std::mutex m_stageLock;
    LONG m_lowestStage = 0x0FFFFFFF;
    ComPtr<CCalStatus> m_calStatus;

    Sample m_samples[2];                       // scan thread only

    std::mutex m_postLock;                     // guards what waits for the GUI thread
    // Sampled rows waiting for the GUI thread, which makes them the thumbnail of its size: the scan thread
    // only copies them.
    std::optional<PendingThumbnail> m_pendingThumbnail[2];
    bool m_thumbnailPosted[2] = {false, false};
    std::optional<std::string> m_pendingTitle;
    bool m_titlePosted = false;

    kf::ui::Image m_shown[2];                  // GUI thread only
};

} // namespace kf::scan
