#pragma once
// CKeyfoldEvent: the button page. It binds one scanner button to destinations, an output format and a
// scan configuration: the button's event profile in the settings store, loaded by Activate, stored by
// Apply, after which the tray program is told. Seven classes fix the button index 0 to 6; the
// multi-function class edits one of the numbered functions of a multi-function scanner's single button.
#include "config/ConfigurationEditorHost.h"
#include "config/ConfigureState.h"
#include "config/DestinationRules.h"
#include "config/FormatOptionsMenu.h"
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/LinkCacheRecord.h"
#include "platform/core/HResult.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/ToolTip.h"
#include "shared/ConfigurePage.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kf::shared { class ScannerDevice; }

namespace kf::config {

class CKeyfoldEvent;

// The configuration editor as the button page calls it. It edits the page's configurations and undo
// lists (Configurations, LoadedConfigurations, CreatedConfigurations, ConfigurationCount, the rows of list
// 207) and answers the handler's result.
using ConfigurationEditorEntry = std::function<HRESULT(CKeyfoldEvent& page, ConfigurationEditMode mode, bool byDoubleClick)>;
// The configuration editor the pages run unless it is replaced: the sheet over the store's active
// configuration (ConfigurationEditor); Copy... first makes the copy. Answers S_OK.
HRESULT runConfigurationEditor(CKeyfoldEvent& page, ConfigurationEditMode mode, bool byDoubleClick);

// Format rows (list 208): 0 image, 1 TIFF, 2 JPEG, 3 PDF, 4 text; values as the row's item data.
inline constexpr LPARAM kFormatAvailable = 0x10000;
inline constexpr LPARAM kFormatCurrent = 0x100000;
// Configuration rows (list 207): bits 0-7 row, 8-15 index into Configurations, then these bits, and the
// kind in bits 22-25.
inline constexpr LPARAM kConfigurationReal = 0x10000;
inline constexpr LPARAM kConfigurationExpanded = 0x80000;
inline constexpr LPARAM kConfigurationCurrent = 0x100000;
inline constexpr LPARAM kConfigurationLocked = 0x200000;
inline constexpr int kConfigurationKindShift = 22;
// The notification code of a selection the page makes itself: it never toggles a row's expansion.
inline constexpr int kProgrammaticSelection = 0x7654;
// "OCR options ..." of the format options menu; the sub-format commands (219 "Simple Text" to 32790
// "JPEG2000 (JP2)") each set one sub-format.
inline constexpr int kOcrOptionsCommand = 32778;
bool isFormatCommand(int id);
// The row value of a configuration at list row `row` and index `index` of Configurations.
LPARAM configurationRowValue(int row, int index, const _KFCONFIG& config);

// Control ids of the button pages.
enum ButtonPageControl : int {
    IDC_DESTINATIONS = 205,
    IDC_PROPERTIES = 206,
    IDC_CONFIGURATIONS = 207,
    IDC_FORMATS = 208,
    IDC_NEW_CONFIG = 209,
    IDC_COPY_CONFIG = 210,
    IDC_EDIT_CONFIG = 211,
    IDC_DELETE_CONFIG = 212,
    IDC_SINGLE_FILES = 221,
    IDC_REFRESH = 232,
    IDC_FUNCTION_SPIN = 239,
    IDC_FUNCTION_NAME = 243,
    IDC_FUNCTION_DISPLAY = 244,
    IDC_FUNCTION_LINE = 277,
    IDC_DESTINATION_LABEL = 350,
    IDC_FORMAT_LABEL = 351,
    IDC_CONFIGURATION_LABEL = 352,
    IDC_USE_FLATBED = 800,
    IDC_USE_FEEDER = 801,
};

// The page's dialog templates: 110 for a button, 132 for a multi-function scanner's functions.
kf::ui::DialogTemplate buttonPageTemplate(int id);

class CKeyfoldEvent : public ConfigurePage<CKeyfoldEvent>, public ConfigurationEditorHost {
public:
    static constexpr LONG kMultiFunction = -1;
    // button: 0 to 6, or kMultiFunction for the multi-function page.
    explicit CKeyfoldEvent(LONG button);
    ~CKeyfoldEvent() override;

    // IPropertyPage
    HRESULT Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal) override;
    HRESULT Deactivate() override;
    HRESULT GetPageInfo(kf::ui::PROPPAGEINFO* info) override;
    HRESULT Show(unsigned command) override;
    // A page whose name cannot be a key answers E_INVALIDARG and stores nothing.
    HRESULT Apply() override;
    // The help document at its start; the configuration list takes the focus.
    HRESULT Help(std::string_view helpDirectory) override;

    // Tells the tray program that the button's event changed.
    void NotifyTray();

    // The destination list.
    void LoadDestinations(bool refresh);
    int CountChosenDestinations();
    bool IsDestinationChosen(int entry) const;
    const std::vector<LinkCacheRecord>& Links() const { return m_links; }
    const _KFEVENT& EventProfile() const { return m_event; }
    const std::string& ExtraLinks() const { return m_extraLinks; }
    LONG ButtonIndex() const { return m_button; }
    int FormatRow() const { return m_formatRow; }
    // The icon the destination list shows for an entry.
    kf::ui::Image linkIcon(int entry) const { return m_linkIcons.image(entry); }
    // The tooltip's text of a tool (a visible row of the destination list).
    std::string toolText(unsigned row) const;
    int toolCount() const;
    // The destination list's tooltip; null without a window.
    const kf::ui::ToolTip* toolTip() const { return m_toolTip.get(); }
    // Whether OCR is available, as the conversion component reported it (asked once per set of pages).
    static bool IsOcrAvailable();
    // Whether the desktop opens PDF files with a program (asked once per set of pages).
    static bool IsPdfReaderInstalled();
    // The format pictures (32 x 32) and the configuration kinds' pictures (16 x 16).
    const kf::ui::ImageList& LargeIcons() const { return m_largeIcons; }
    const kf::ui::ImageList& SmallIcons() const { return m_smallIcons; }

    // Formats. The sub-formats (KFTRANSFER_* codes; the text one -1 when none) and the single-image-files
    // flag of each row, which Apply turns into the event's output format.
    LONG TextFormat() const { return m_textFormat; }
    LONG ImageFormat() const { return m_imageFormat; }
    LONG JpegFormat() const { return m_jpegFormat; }
    std::array<bool, 5>& SingleFiles() { return m_singleFiles; }
    const FormatMasks& FormatMasksOfDestinations() const { return m_masks; }
    // Recomputes the rows' availability, sub-formats and the current row from the chosen destinations.
    void UpdateFormatList();
    // Check box 221 for a row.
    void OnFormatRowChanged(int row);
    // "OCR options ...": the conversion component's options for the current text sub-format, owned by
    // the page window. Nothing is shown when the component cannot be made.
    void ShowFormatOptions();

    // Configurations: the page's copies and undo lists, kept in step by the editor.
    IKeyfoldConfig* ConfigStore() const { return m_store.get(); }
    std::vector<_KFCONFIG>& Configurations() { return m_configurations; }
    std::vector<_KFCONFIG>& LoadedConfigurations() { return m_loadedConfigurations; }
    std::vector<int>& DeletedConfigurations() { return m_deletedConfigurations; }
    std::vector<int>& CreatedConfigurations() { return m_createdConfigurations; }
    LONG& ConfigurationCount() { return m_configurationCount; }
    int ConfigurationRow() const { return m_configurationRow; }
    std::string& SelectedConfigurationKey() { return m_selectedConfigurationKey; }
    bool& OpenedByDoubleClick() { return m_openedByDoubleClick; }
    _KFEVENT& EditedEventProfile() { return m_event; }
    kf::ui::ListBox& ConfigurationList() { return listBox(IDC_CONFIGURATIONS); }
    // The selection handling of lists 205, 207 and 208; kProgrammaticSelection after the caller set the
    // list's selection itself.
    void OnListSelChange(int code, int controlId);
    void UpdateConfigurationButtons();
    // Refills list 207 from the store; selectEventConfiguration false keeps the selected configuration.
    void RefreshConfigurationList(bool selectEventConfiguration);
    // What the drawing of a configuration row reads from files (Lucenta and VirtualReScan settings) is
    // read once per configuration: the editor calls this after changing one.
    void ConfigurationChanged(int index);
    void SetDirty(bool dirty) { setDirty(dirty); }
    // Multi-function page: makes function n (from 0) the edited one. Unsaved edits of the function left
    // are stored or dropped as the user answers; an index outside the functions changes nothing.
    void SwitchFunction(int n);
    const std::vector<_KFEVENT>& FunctionEvents() const { return m_functionEvents; }
    // The function whose event profile the page holds.
    LONG StartChannel() const { return m_startChannel; }
    // The fonts of the function display and of the function's name.
    const kf::ui::FontSpec& LedFont() const { return m_ledFont; }
    const kf::ui::FontSpec& FunctionNameFont() const { return m_functionNameFont; }
    bool TwoDigitDisplay() const { return m_twoDigitDisplay; }
    // The number the function display shows for a function: one digit, or two with TwoDigitDisplay.
    std::string functionNumberText(LONG channel) const;
    // Opens the configuration editor in a mode.
    HRESULT EditConfiguration(ConfigurationEditMode mode, bool byDoubleClick);
    // Replaces the editor for every page of the module; answers the previous one. The built-in one
    // changes nothing and answers S_OK.
    static ConfigurationEditorEntry setConfigurationEditor(ConfigurationEditorEntry editor);
    // Undoes the configuration changes since the last fill of list 207 (Cancel, or leaving the page
    // unapplied). A store call that fails is logged and the user is told once that the undo is incomplete.
    void DiscardConfigurationChanges();
    // Whether the TWAIN manager has a source named as the active scanner; unknown when it cannot open.
    TwainAnswer IsTwainSourcePresent();

    // ConfigurationEditorHost (KeyfoldEventEditing.cpp): what the configuration editor reaches.
    kf::ui::Window editorOwner() const override { return window(); }
    IKeyfoldConfig* configStore() const override { return m_store.get(); }
    IUnknown* frameObject() const override;
    DWORD eventFlags() const override { return m_event.flags; }
    std::vector<LinkCacheRecord> chosenDestinations() const override;
    const std::vector<_KFCONFIG>& configurations() const override { return m_configurations; }
    int selectedConfigurationIndex() const override;
    void addCreatedConfiguration(int index) override;
    void removeCreatedConfiguration(int index) override;
    int addConfiguration(const _KFCONFIG& config) override;
    void updateConfiguration(int index, const _KFCONFIG& config) override;
    void discardConfiguration(int index, int selectIndex) override;
    void repaintConfigurations() override { ConfigurationChanged(-1); }
    void markEventDirty() override { setDirty(true); }
    void setOpenedByDoubleClick(bool byDoubleClick) override { m_openedByDoubleClick = byDoubleClick; }

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    void onDrawItem(kf::ui::DrawItem& item) override;
    void onVScroll(int id, int code, int position) override;
    void onMeasureItem(kf::ui::MeasureItem& item) override;
    bool translateAccelerator(const kf::ui::KeyMessage& key) override;
    void onDestroy() override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    unsigned helpTopic(int controlId) const override;
    bool onHelp(const kf::ui::HelpInfo& info) override;
    std::string pageString(unsigned id) const override;

private:
    bool multiFunction() const { return m_button == kMultiFunction; }
    bool multiDestination() const { return m_event.flags & KFCNFGFLAG_MULTI_DEST; }
    std::string readLinkEx(const std::string& keyname);
    HRESULT writeLinkEx(const std::string& keyname, const std::string& text);
    void startDefaultEvent(const std::string& name, const std::string& keyname);
    void activateButton();
    void activateFunctions();
    // The scanner's functions as default events, stored at once, when the store holds none.
    void addDeviceFunctions();
    void reloadStoredEvent(const std::string& keyname);
    std::vector<int> chosenRows();
    void setRowValue(kf::ui::ListBox& list, int row, LPARAM value);
    void onDestinationSelChange();
    void onFormatSelChange(int code);
    void onConfigurationSelChange(int code);
    void onFormatCommand(int id);
    // The format list's options menu and its quality, PDF/A and MRC commands (false: not such a command).
    bool onContextMenu(int id, kf::ui::Point screenPoint) override;
    bool onFormatMenuCommand(int id);
    void OnDeleteConfiguration();
    void OnDestinationSetFocus();
    void onConfigurationDoubleClick();
    void onOptionBroadcast(WPARAM bits, LPARAM name);
    // The function selector of the multi-function page (KeyfoldEventFunctions.cpp).
    void setUpFunctionSelector();
    void loadLedFont();
    void drawFunctionDisplay(kf::ui::DrawItem& item);
    void onFunctionNameChange();
    // Option bits for a function the page does not show: its entry takes them.
    void takeFunctionOptionBits(DWORD bits, const std::string& name);
    // The function name as Apply stores it: the edit's text, or the entry's name when the edit is empty.
    void applyFunctionName(_KFEVENT& event);
    void showHeldFunction();
    void drawFormat(kf::ui::DrawItem& item);
    void drawConfiguration(kf::ui::DrawItem& item);
    void setConfigurationButtons(const _KFCONFIG& selected);
    // The configuration of the selected row of list 207 (rows and Configurations part after a delete).
    const _KFCONFIG* selectedConfiguration();
    // What Apply stored is the new starting point of an undo.
    void forgetConfigurationChanges();
    // Lists rows up to seven with filler rows.
    void addFillerRows();
    void onRefresh();
    void onProperties();
    void FillFormatList(bool build);
    void MarkCompatibleDestinations();
    // The chosen send-to-application rows show the icon of the application they hand their files to.
    void UpdateApplicationIcon();
    void FillConfigurationList(DWORD flags, bool selectEventConfiguration);
    // The Lucenta text of a stored configuration just made active, into the module's maps (asLoaded: also
    // into the undo's map).
    void lookUpLucenta(const _KFCONFIG& config, bool asLoaded);
    // The scanner's limits and TWAIN source, into the module state (before the lists are filled).
    void readScannerLimits(const kf::shared::ScannerDevice& device);
    // The event's scan side and the hidden side boxes from the scanner's transports.
    void setUpScannerSide(const kf::shared::ScannerDevice& device);
    // Stores the fixed TWAIN configuration when the store has none for the scanner and the TWAIN source
    // is there, and lists the store again (count). False when the store cannot list them again.
    bool addDefaultTwainConfiguration(DWORD flags, LONG& count);
    // Column width and sizes of the three lists, so that their rows fill them.
    void layOutLists();
    void relayMouse(const kf::ui::MouseMessage& message);
    void registerTools();
    void drawDestination(kf::ui::DrawItem& item);
    bool rowChosen(int row);

    LONG m_button;
    bool m_nameUsable = true;
    bool m_selfApply = false;
    bool m_dialogReady = false;
    ComPtr<IKeyfoldConfig> m_store;
    _KFEVENT m_event{};
    std::string m_extraLinks;
    // Destinations
    std::vector<LinkCacheRecord> m_links;
    kf::ui::ImageList m_linkIcons;
    std::vector<kf::ui::Image> m_cachedLinkIcons; // the icons as the link cache holds them
    int m_currentDestination = -1;
    bool m_toggleCaretRow = false;
    bool m_navigating = false;
    bool m_caretMarker = false;
    bool m_propertiesAllowed = false;
    bool m_noDestination = false;
    std::unique_ptr<kf::ui::ToolTip> m_toolTip;
    // Formats
    int m_formatRow = -1;
    int m_contextFormatRow = -1;  // the row right-clicked last; the menu's commands act on it
    SdkInstallProbe m_sdk;
    LONG m_textFormat = -1;
    LONG m_imageFormat = KFTRANSFER_BMP;
    LONG m_jpegFormat = KFTRANSFER_JPG;
    std::array<bool, 5> m_singleFiles{true, false, true, false, false};
    kf::ui::ImageList m_largeIcons;
    kf::ui::ImageList m_smallIcons;
    FormatMasks m_masks;
    // Configurations
    std::vector<_KFCONFIG> m_configurations;
    std::vector<_KFCONFIG> m_loadedConfigurations;
    std::vector<int> m_deletedConfigurations;
    std::vector<int> m_createdConfigurations;
    LONG m_configurationCount = 0;
    int m_configurationRow = -1;
    std::string m_selectedConfigurationKey;
    bool m_openedByDoubleClick = false;
    // A fill has set the undo's starting point (LoadedConfigurations) that Apply or an undo has not used up.
    bool m_undoBaseline = false;
    // The page's first fill of the configuration list, with no fill, no loss of the destination list's
    // focus and no hiding since: the list's next focus finds it as fresh as a new fill would, and reads
    // the store no second time.
    bool m_configurationsFreshForFocus = false;
    bool m_helpKeyPressed = false;
    // Per configuration: its Lucenta text and whether VirtualReScan settings apply; nothing until drawn.
    struct RowLook {
        std::string lucentaText;
        bool vrs = false;
    };
    std::vector<std::optional<RowLook>> m_rowLooks;
    // Multi-function scanner
    std::vector<_KFEVENT> m_functionEvents;
    std::vector<std::string> m_functionExtraLinks;
    LONG m_startChannel = 0;
    // The function EventProfile and ExtraLinks belong to (-1: none). It differs from ActiveChannel while
    // a function chosen elsewhere waits for the page's next paint to be switched to.
    LONG m_heldFunction = -1;
    kf::ui::FontSpec m_ledFont;
    kf::ui::FontSpec m_functionNameFont;
    bool m_twoDigitDisplay = false;
    // A paint saw a function chosen elsewhere and posted the switch; a switch is running (its question
    // box runs an event loop in which the display may paint again).
    bool m_switchPosted = false;
    bool m_switching = false;
};

// The class ids of the button pages: index 0 to 6 and the multi-function page (index 7).
inline constexpr CLSID kButtonPageClasses[8] = {
    makeGuid("13BEDA46-E0EC-4A46-AF2B-75FD047520D3"), makeGuid("13BEDA46-E1EC-4A46-AF2B-75FD047520D3"),
    makeGuid("13BEDA46-E2EC-4A46-AF2B-75FD047520D3"), makeGuid("13BEDA46-E3EC-4A46-AF2B-75FD047520D3"),
    makeGuid("13BEDA46-E4EC-4A46-AF2B-75FD047520D3"), makeGuid("13BEDA46-E5EC-4A46-AF2B-75FD047520D3"),
    makeGuid("13BEDA46-E6EC-4A46-AF2B-75FD047520D3"), makeGuid("13BEDA46-E0ED-4A46-AF2B-75FD047520D3"),
};
constexpr CLSID buttonPageClsid(int index) { return kButtonPageClasses[index]; }
// Creates the page of that index (0 to 6, 7 the multi-function page) for the class table.
template <int Index> HRESULT createButtonPage(IUnknown* outer, const IID& iid, void** object) noexcept
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
        ComPtr<CKeyfoldEvent> page = CKeyfoldEvent::make(Index == 7 ? CKeyfoldEvent::kMultiFunction : LONG{Index});
        return page->QueryInterface(iid, object);
    } catch (...) {
        return kf::core::hresultFromCurrentException("button page");
    }
}

} // namespace kf::config
