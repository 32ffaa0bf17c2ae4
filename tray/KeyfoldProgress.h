#pragma once
// CKeyfoldProgress: the scan preview. It shows the page being scanned as it arrives, scaled down, one
// pane for the front and for a duplex scan one for the back, with Cancel and Pause and short text lines
// written into the panes. Image blocks are queued by any thread (AddBlock); a worker of the dialog at the
// lowest priority reduces them into the pane images under the queue's lock and asks the GUI thread to
// repaint; it never touches a widget. The tray core creates it with `new`; it deletes itself when its
// window is destroyed.
#include "platform/ui/Dialog.h"
#include "platform/ui/Image.h"
#include "tray/ProgressPreview.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kf::tray {

struct ProgressEnvironment {
    std::function<std::optional<kf::ui::Rect>()> workArea;
};
ProgressEnvironment defaultProgressEnvironment();

class CKeyfoldProgress final : public kf::ui::Dialog {
public:
    enum : int { kFrontPane = 238, kBackPane = 239, kPause = 3 };
    enum class Side { Front, Back };
    static constexpr kf::ui::COLORREF kSetLineColour = 0x0000FF;
    static constexpr kf::ui::COLORREF kDrawLineColour = 0xB000B0;
    static constexpr kf::ui::COLORREF kBlankColour = 0xFF0000;

    explicit CKeyfoldProgress(ProgressEnvironment environment = defaultProgressEnvironment());
    ~CKeyfoldProgress() override;

    // Checks the record and lays the dialog out; answers Factor, or 0 when no dialog can be shown (the
    // reason is logged and the caller deletes the object).
    LONG Create(const kf::ui::Window& owner, const _KFSCANINFO& info);

    // Producer side, any thread: a block of image lines of a page (its sequence number) and side, and
    // the newest sequence number announced.
    void AddBlock(std::vector<std::uint8_t> bytes, LONG sequence, Side side);
    void AnnounceSequence(LONG sequence);

    // Text into a pane (GUI thread): SetLine red and centred just above the side's next row, DrawLine
    // purple at x 40 (indent) or the pane's middle + 20, on the next row.
    void SetLine(const std::string& text, bool front);
    void DrawLine(const std::string& text, bool front, bool indent);
    // Draws the following lines from the pane's last row upwards (the tray window's progress code -9).
    void SetBottomUp() { std::lock_guard lock(m_lock); m_bottomUp = true; }

    // The user's answer and the state, for whoever feeds the dialog and for tests.
    bool isCancelled() const { return m_cancelled; }
    bool isPaused() const { return m_paused; }
    const PreviewLayout& layout() const { return m_layout; }
    // A pane's picture, held at the screen's density (its pixelRatio device pixels to a pane pixel).
    kf::ui::Image pane(Side side) const;
    LONG row(Side side) const;
    // Whether the worker has nothing queued and is not in a block (tests wait for it).
    bool isIdle() const;

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    void onDrawItem(kf::ui::DrawItem& item) override;
    void onClose() override;
    void onDestroy() override;
    void onFinalMessage() override;

private:
    struct Block {
        std::vector<std::uint8_t> data;
        LONG sequence = 0;
        Side side = Side::Front;
    };
    struct SideState {
        kf::ui::Image pane;
        LONG row = 0;
        LONG lines = 0;
        std::uint64_t black = 0;
    };

    void work();
    void process(Block block);
    void drawLines(const std::uint8_t* data, std::size_t bytes, Side side);
    void paneLine(SideState& side, const std::uint32_t* pixels, bool inked);
    void repaint(Side side);
    SideState& state(Side side) { return side == Side::Front ? m_front : m_back; }
    const SideState& state(Side side) const { return side == Side::Front ? m_front : m_back; }

    ProgressEnvironment m_env;
    _KFSCANINFO m_info{};
    PreviewLayout m_layout;
    PreviewFormat m_format;
    bool m_cancelled = false;
    bool m_paused = false;

    mutable std::mutex m_lock;           // the queue, the announced sequence and the pane images
    std::condition_variable m_wake;
    std::deque<Block> m_queue;
    LONG m_newestSequence = 0;
    bool m_stop = false;
    bool m_busy = false;
    bool m_bottomUp = false;
    SideState m_front;
    SideState m_back;
    // The worker's own: the page being drawn and the tail of the last block.
    LONG m_currentSequence = -1;
    std::optional<Block> m_pending;
    std::thread m_worker;
    HWND m_window = nullptr;
};

} // namespace kf::tray
