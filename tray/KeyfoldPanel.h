#pragma once
// CKeyfoldPanel: the tray panel. A borderless window that rises out of the taskbar beside the tray and
// lists the scanners, the current scanner's buttons, or one button; icons move between the views and
// close it. The tray core creates one with `new` on the GUI thread for every showing; the panel deletes
// itself when its window is gone (the core keeps only its window handle, the module's panel window).
//
// The core talks to it with WM_UPDATEHARDWARE (lParam: HardwareSnapshot*, copied at once), WM_EVENTCONFIG
// (button index, code 0, 1 or 2), WM_CONFIGUREEVENT (class id*, "name!key") and WM_COMMAND IDCANCEL.
#include "interfaces/IConfigureCtrl.h"
#include "interfaces/KeyfoldRecords.h"
#include "interfaces/LinkCacheRecord.h"
#include "platform/com/ComPtr.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/ToolTip.h"
#include "tray/HardwareTable.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct IKeyfoldConfig;

namespace kf::tray {

class CTrayHandler;
class CHALMutex;

// One button of the current scanner (the first fields of an event profile).
struct ButtonEntry {
    GUID hwguid{};        // the scanner's class id
    std::string keyname;  // the key of the button's event profile; never cut
    std::string name;     // the display name
};

// What the panel reads of its surroundings; tests replace the parts they drive.
struct PanelEnvironment {
    // The work area of the screen with the taskbar; nothing when it cannot be had.
    std::function<std::optional<kf::ui::Rect>()> workArea;
    // The taskbar's rectangle.
    std::function<std::optional<kf::ui::Rect>()> taskbar;
    // Whether the tray program holds the device's lock for a job (GUI thread).
    std::function<bool(const std::string& device)> holdsDevice;
    // Moves the status window, when one is shown, so that its top-left is at the point.
    std::function<void(kf::ui::Point)> moveStatusWindow;
    // Whether another holder has the device's mutex (run on a worker; may take 100 ms).
    std::function<bool(const std::string& device)> probeDevice;
    // The tray window's held-lock table: the device's lock object, made and added when missing (created
    // tells which), null without a tray window; and its release and removal. GUI thread.
    std::function<CHALMutex*(const std::string& device, bool* created)> deviceMutex;
    std::function<void(const std::string& device)> releaseDevice;
    // Creates the page host; null when it cannot be created.
    std::function<ComPtr<IConfigureCtrl>()> createHost;
    // Opens a property frame and returns when it has closed (OleCreatePropertyFrameIndirect).
    std::function<HRESULT(const kf::ui::PropertyFrameParams&)> showFrame;
    // The font file of the LED face the button numbers are drawn in, added when the face is missing.
    std::filesystem::path ledFontFile;
};
// The desktop's work area and taskbar, the tray window's held locks and the device mutexes.
PanelEnvironment defaultPanelEnvironment(CTrayHandler* handler);

// One link of the panel's link list: its image in the link image list and its cache record.
struct PanelLinkEntry {
    DWORD image;
    LinkCacheRecord record;
};

// The LED face of the button numbers.
constexpr const char* kLedFontFamily = "KeyfoldCustomFonts";

// The link signatures of the tray program's own two destinations.
constexpr const char* kStiClientSignature = "KEYFOLD4_INTERNAL:STICLIENT";
constexpr const char* kNoDestinationSignature = "KEYFOLD4_INTERNAL:UNKNOWN";

// Whether the hardware frame of the panel was last told of a TWAIN interface (module-wide, GUI thread):
// it chooses the device frame's caption.
bool& TwainInterfaceShown();

class CKeyfoldPanel final : public kf::ui::Dialog {
public:
    enum : DWORD {
        PANEL_VIEW_SCANNERS = 0x40003000,
        PANEL_VIEW_BUTTONS = 0x40003001,
        PANEL_VIEW_BUTTON = 0x40003002,
    };
    static constexpr std::uint32_t TIMER_SLIDE_IN = 0x99991111;
    static constexpr std::uint32_t TIMER_SLIDE_OUT = 0x99992222;
    static constexpr std::uint32_t TIMER_CONFIGURE_RETURN = 0x88882222;
    static constexpr std::uint32_t TIMER_BUSY_REFRESH = 0x66662222;
    // Control ids.
    enum : int {
        kList = 202, kUp = 214, kDown = 215, kKind = 216, kName = 217, kTitle = 218, kSummary = 219,
        kClose = 220, kName2 = 221, kEnhanced = 222, kForward = 232, kBack = 233,
    };
    // The busy probe's answer, posted by its worker with a BusyAnswer the message owns.
    static constexpr unsigned WM_BUSYANSWER = 0x4F0;
    // A link list read by the loading worker, posted with a LinkLoad the message owns.
    static constexpr unsigned WM_LINKINFO = 0x4F1;
    // Results of HardwareLock.
    static constexpr DWORD HWSTATUS_READY = 0x3000;
    static constexpr DWORD HWSTATUS_IN_USE = 0x3004;
    static constexpr kf::ui::COLORREF kListColour = 0xFFC8EB;
    static constexpr kf::ui::COLORREF kLabelColour = 0x500000;

    CKeyfoldPanel(HardwareSnapshot table, CTrayHandler* handler, PanelEnvironment environment);
    ~CKeyfoldPanel() override;

    // Creates the window (hidden at the taskbar edge) and shows it; false when it cannot be made, and the
    // caller deletes the object then.
    bool Show(const kf::ui::Window& parent);
    // The window rectangle of the panel that is open now, or nothing (GUI thread).
    static std::optional<kf::ui::Rect> openPanelRect();

    // Lays the panel out for its view; reload reads the buttons from the device again.
    void LayoutPanel(bool reload, bool promptConfigure);
    void ClearTooltips();

    // Views and selection.
    void GoUp();
    void DrillDown();
    void ScrollForward();
    void ScrollBack();

    // State as tests and the other panel parts read it.
    DWORD view() const { return m_view; }
    LONG currentScanner() const { return m_currentScanner; }
    DWORD currentButton() const { return m_currentButton; }
    bool isShown() const { return m_shown; }
    bool isConfigurePending() const { return m_configurePending; }
    const HardwareTable& deviceEntries() const { return m_devices; }
    const std::vector<ButtonEntry>& buttonEntries() const { return m_buttons; }
    const kf::ui::ImageList& scannerImages() const { return m_scannerImages; }
    const kf::ui::ToolTip& tooltip() const { return m_tooltip; }
    bool isVirtualReScanAvailable() const { return m_vrsAvailable; }
    // Whether this panel holds the process's mouse hook.
    bool hasMouseHook() const;
    // A count of the link list loads asked for, and whether the last asked for a refresh.
    int linkLoads() const { return m_linkLoads; }
    bool lastLinkLoadRefreshed() const { return m_lastLinkRefresh; }
    const std::vector<PanelLinkEntry>& linkEntries() const { return m_links; }
    const kf::ui::ImageList& linkImages() const { return m_linkImages; }
    const kf::ui::ImageList& buttonImages() const { return m_buttonImages; }
    bool isConfiguring() const { return m_configuring; }
    // The font of the button numbers, and whether this panel added the LED font file for it.
    const kf::ui::FontSpec& ledFont() const { return m_ledFont; }
    bool addedLedFontFile() const { return m_ledFontAdded; }
    // The tooltip text of a list item: the scanner's name, or a button's destinations, configuration and
    // mode lines from a new settings-store object; nothing for an item the list does not show.
    std::optional<std::string> TooltipText(LPARAM itemData) const;
    // Whether a refreshing link load is still running on its worker.
    bool isLoadingLinks() const { return m_linkLoading; }

    // Link list (the panel's link engine). Without refresh the cache is read at once; with refresh the
    // broker rebuilds it first on a worker, and the list is replaced when the worker's answer arrives.
    void LoadLinkInfo(bool refresh);
    // Draws button buttonIndex's 42 x 36 image from link entry linkIndex; false for a link index past the
    // list. A button index past the button images first grows the list with blank buttons.
    bool ComposeButtonIcon(std::size_t linkIndex, std::size_t buttonIndex);

    // Summaries: every button's display name and image from its event profile, and the selected button's
    // summary when showSummary. False when the settings store cannot be created.
    bool RefreshButtons(bool showSummary, bool promptConfigure);

    // Commands.
    void StartButtonJob();
    DWORD HardwareLock(bool lock);
    bool RouteInternalEvent();
    void ConfigureDevice();
    void ConfigureButton();

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    LRESULT onNotify(int id, int code, kf::ui::NotifyInfo& info) override;
    void onTimer(std::uint32_t id) override;
    bool onCtlColorStatic(int id, kf::ui::StaticColours& colours) override;
    void onLButtonDown(kf::ui::Point point) override;
    bool onMouseWheel(int delta, kf::ui::Point screenPoint) override;
    void onClose() override;
    void onDestroy() override;
    void onFinalMessage() override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;

private:
    // The busy probe's answer: list positions with whether their device is held, and the item data each
    // position had when asked.
    struct BusyAnswer {
        std::vector<std::pair<int, bool>> positions;
        std::vector<LPARAM> data;
    };
    struct LinkLoad;

    // Window (the panel as a window).
    void placeBesideTaskbar();
    void placePanel();
    void onDisplayChange();
    void slideInTick();
    void slideOutTick();
    void endSlideIn();
    void SlideOut();
    void moveBy(LONG dy);
    void showControl(int id, bool shown);
    void setListWidth(LONG width);
    // Arranges the list's icons, fits the list's height to its cells and moves the tools to their items.
    void arrangeList();
    void fitListHeight();
    void loadSmallImages();
    void loadLedFont();

    // Selection (scanners and buttons).
    void SetCurrentScanner();
    bool LoadButtonList();
    void BuildScannerIcons();
    void FillScannerList(int first);
    void FillButtonList(int first);
    void RefreshBusyMarks();
    void applyBusyAnswer(const BusyAnswer& answer);
    void bringCurrentButtonForward();
    void OnItemChanged(const kf::ui::NotifyInfo& info);
    void OnUpdateHardware(const HardwareSnapshot* table);
    void OnEventConfig(WPARAM index, LPARAM code);
    void OnConfigureEvent(const CLSID* clsid, const char* text);
    void addTool(unsigned id, const std::string& text);
    void syncTools();
    void RelayListTooltip(const kf::ui::MouseMessage& message);
    std::string buttonTipText(const ButtonEntry& button) const;
    bool isListed(LPARAM data, bool scanners) const;

    // Links, summaries and commands.
    void applyLinkLoad(std::unique_ptr<LinkLoad> load);
    void onLinkInfo(LPARAM load);   // takes the LinkLoad that travels with the message
    void setApplicationIcon(std::size_t linkIndex, const _KFEVENT& event, IKeyfoldConfig& store);
    void showSummary(IKeyfoldConfig& store, const _KFEVENT* event, bool promptConfigure);
    void OnItemClick(bool right, const kf::ui::NotifyInfo& info);
    const HardwareRecord* currentEntry() const;
    void postToDelete();

    CTrayHandler* m_handler;
    PanelEnvironment m_env;
    HWND m_window = nullptr;   // the window's handle, kept for clearing the module's entry at the end
    kf::ui::ToolTip m_tooltip;
    kf::ui::Rect m_workArea{};
    bool m_hasWorkArea = false;
    kf::ui::ImageList m_scannerImages;
    kf::ui::ImageList m_smallImages;
    kf::ui::ImageList m_buttonImages;
    kf::ui::FontSpec m_ledFont;
    bool m_ledFontAdded = false;
    DWORD m_view = PANEL_VIEW_SCANNERS;
    LONG m_currentScanner = 0;
    DWORD m_currentButton = 0;
    bool m_shown = false;
    bool m_configurePending = false;
    bool m_configuring = false;
    bool m_vrsAvailable = false;
    LONG m_listHeight = 0;   // the list's height as the dialog makes it; a list of taller cells grows
    bool m_lucentaAvailable = false;
    HardwareTable m_devices;
    std::vector<ButtonEntry> m_buttons;
    std::map<unsigned, std::string> m_tipTexts;   // tool id -> its text
    int m_hook = 0;
    int m_linkLoads = 0;
    bool m_lastLinkRefresh = false;
    std::thread m_prober;
    std::atomic<bool> m_probing{false};
    std::vector<PanelLinkEntry> m_links;
    kf::ui::ImageList m_linkImages;
    std::thread m_linkLoader;
    std::atomic<bool> m_linkLoading{false};
    bool m_frameOpen = false;       // a configuration frame runs its loop inside one of this panel's calls
    bool m_destroyPending = false;  // the window went while a frame was open: delete after the frame
};

} // namespace kf::tray
