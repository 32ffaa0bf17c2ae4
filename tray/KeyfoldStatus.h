#pragma once
// CKeyfoldStatus: the status window. A narrow topmost bar that slides out from behind the taskbar (or the
// open tray panel) to show what the tray program and the running scan job are doing, carries the OCR
// progress and the user's request to abort it, and slides back when the work is over. The tray core
// creates it once with `new` on the GUI thread; it hides rather than closes between jobs and deletes
// itself when its window is destroyed.
//
// Updates arrive as WM_STATUSUPDATE (code, value): numbers only, from any thread. A text travels only as
// a StatusUpdate that owns it: through Update on the GUI thread, or sent within the process as
// WM_STATUSTEXT; a number is never read as an address.
#include "platform/ui/Dialog.h"
#include "platform/ui/ImageList.h"
#include "tray/TrayUi.h"

#include <functional>
#include <optional>
#include <string>

namespace kf::tray {

// What the status window reads of the desktop; tests replace it.
struct StatusEnvironment {
    std::function<std::optional<kf::ui::Rect>()> workArea;  // the work area of the taskbar's screen
    std::function<std::optional<kf::ui::Rect>()> taskbar;   // the taskbar's rectangle
    std::function<std::optional<kf::ui::Rect>()> openPanel; // the tray panel's rectangle while it is open
};
StatusEnvironment defaultStatusEnvironment();

// The top-left corner the window starts from: beside the open panel, else hidden behind the taskbar T
// or below the work area W. size is the window's size.
kf::ui::Point StatusStart(kf::ui::Size size, const std::optional<kf::ui::Rect>& panel, const kf::ui::Rect& taskbar,
                          const kf::ui::Rect& workArea);

class CKeyfoldStatus final : public kf::ui::Dialog {
public:
    enum : int { kRightIcon = 220, kLeftIcon = 221, kAbort = 232, kText = 236, kPercent = 237 };
    enum : WPARAM {
        STATUS_SHARE = 0x99, STATUS_SHOWHIDE = 0x88, STATUS_RIGHTICON = 0x77,
        STATUS_PROGRESS = 0x33330000, STATUS_ATTENTION = 0x33330001, STATUS_FAILURE = 0x33330002,
        STATUS_OCR_STAGE = 0x33330003, STATUS_OCR_END = 0x33330004, STATUS_OCR_PAGE = 0x33330005,
        STATUS_OCR_PERCENT = 0x33330006,
    };
    static constexpr std::uint32_t TIMER_FIRST_SLIDE_IN = 0x99991111;
    static constexpr std::uint32_t TIMER_SLIDE_BACK = 0x99992222;
    static constexpr std::uint32_t TIMER_HIDE = 0x99993333;
    static constexpr std::uint32_t TIMER_SLIDE_IN = 0x99994444;
    static constexpr kf::ui::COLORREF kTextColour = 0x500000;
    // A dark grey: the percentage's small, thin figures read at 4.5:1 against the window as drawn only when
    // their colour is well darker than that ratio asks of solid colours.
    static constexpr kf::ui::COLORREF kPercentColour = 0x282828;

    explicit CKeyfoldStatus(StatusEnvironment environment = defaultStatusEnvironment());
    ~CKeyfoldStatus() override;

    // Creates the window and starts its first slide; false when it cannot be made (the caller deletes
    // the object then).
    bool Show(const kf::ui::Window& parent);
    // Applies one update and answers its result (1 only for an OCR percentage that carries an abort).
    // GUI thread.
    LRESULT Update(const StatusUpdate& update);

    // The window of this process that is shown now, or null (GUI thread).
    static CKeyfoldStatus* current();

    // State as tests read it.
    int currentImage() const { return m_currentImage; }
    bool isOcrMode() const { return m_ocrMode; }
    bool isAbortRequested() const { return m_abortRequested; }
    const kf::ui::ImageList& images() const { return m_images; }

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    void onTimer(std::uint32_t id) override;
    bool onCtlColorStatic(int id, kf::ui::StaticColours& colours) override;
    void onLButtonDown(kf::ui::Point point) override;
    void onClose() override;
    void onDestroy() override;
    void onFinalMessage() override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;

private:
    void placeAtStart();
    void slideInTick(bool checkFirst);
    void slideBackTick();
    std::optional<kf::ui::Rect> slideLimitArea() const;
    LONG slideLimit() const;
    void setLeftImage(int image);
    void setText(const std::optional<std::string>& text);
    void setPercent(LONG value);
    void showAbort(bool shown);

    StatusEnvironment m_env;
    kf::ui::ImageList m_images;
    HWND m_window = nullptr;
    int m_currentImage = -1;
    bool m_ocrMode = false;
    bool m_abortRequested = false;
    std::optional<kf::ui::Rect> m_workArea;
};

} // namespace kf::tray
