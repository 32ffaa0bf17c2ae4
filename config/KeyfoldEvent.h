#pragma once
// CKeyfoldEvent: the button page. It binds one scanner button to destinations, an output format and a
// scan configuration: the button's event profile in the settings store, loaded by Activate, stored by
// Apply, after which the tray program is told. Seven classes fix the button index 0 to 6; the
// multi-function class edits one of the numbered functions of a multi-function scanner's single button.
#include "LinkEngine/LinkBroker/LinkCacheRecord.h"
#include "config/ConfigurationEditorHost.h"
#include "config/ConfigurePage.h"
#include "config/DestinationRules.h"
#include "platform/ui/ImageList.h"
#include "platform/core/HResult.h"
#include "platform/ui/ToolTip.h"
#include "settings/IKeyfoldConfig.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kf::shared { class ScannerDevice; }

namespace kf::config {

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
    IDC_FUNCTION_LABEL = 244,
    IDC_FUNCTION_DISPLAY = 277,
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

    // ConfigurationEditorHost (KeyfoldEventEditing.cpp): what the configuration editor reaches.
    kf::ui::Window editorOwner() const override { return window(); }
    IKeyfoldConfig* configStore() const override { return m_store.get(); }
    IUnknown* frameObject() const override;
    DWORD eventFlags() const override { return m_event.flags; }
    std::vector<LinkCacheRecord> chosenDestinations() const override;
    const std::vector<_KFCONFIG>& configurations() const override { return m_configurations; }
    int selectedConfiguration() const override { return m_configurationRow; }
    std::vector<std::string>& createdConfigurations() override { return m_createdConfigurations; }
    int addConfiguration(const _KFCONFIG& config) override;
    void updateConfiguration(int index, const _KFCONFIG& config) override;
    void discardConfiguration(int index, int selectIndex) override;
    void repaintConfigurations() override;
    void markEventDirty() override { setDirty(true); }
    void setOpenedByDoubleClick(bool byDoubleClick) override { m_openedByDoubleClick = byDoubleClick; }
    bool OpenedByDoubleClick() const { return m_openedByDoubleClick; }

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    void onDrawItem(kf::ui::DrawItem& item) override;
    void onMeasureItem(kf::ui::MeasureItem& item) override;
    bool translateAccelerator(const kf::ui::KeyMessage& key) override;
    void onDestroy() override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    unsigned helpTopic(int controlId) const override;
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
    void onFormatSelChange();
    void onConfigurationSelChange();
    void onRefresh();
    void onProperties();
    void FillFormatList(bool build);
    void UpdateFormatList();
    void MarkCompatibleDestinations();
    // The chosen send-to-application rows show the icon of the application they hand their files to.
    void UpdateApplicationIcon();
    void FillConfigurationList(bool selectEventConfiguration);
    // New..., Copy..., Edit... and a double-click on a configuration row run the configuration editor.
    bool onEditorCommand(int id, int code);
    // The configuration rows drawn again from Configurations, the entry at selected chosen.
    void showConfigurationRows(int selected);
    // The scanner's limits and TWAIN source, into the module state (before the lists are filled).
    void readScannerLimits(const kf::shared::ScannerDevice& device);
    // The event's scan side and the hidden side boxes from the scanner's transports.
    void setUpScannerSide(const kf::shared::ScannerDevice& device);
    // The stored configurations as the list shows them: the fixed TWAIN one added when the store has
    // none and the TWAIN source is there, and those the scanner cannot use removed. False when the
    // store cannot list them again.
    bool prepareStoredConfigurations(DWORD flags, LONG& count);
    void RefreshConfigurationList(bool selectEventConfiguration);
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
    LONG m_textFormat = -1;
    LONG m_imageFormat = KFTRANSFER_BMP;
    LONG m_jpegFormat = KFTRANSFER_JPG;
    std::array<bool, 5> m_singleFiles{true, false, true, false, false};
    kf::ui::ImageList m_largeIcons;
    kf::ui::ImageList m_smallIcons;
    FormatMasks m_masks;
    // Configurations
    std::vector<_KFCONFIG> m_configurations;
    int m_configurationRow = -1;
    std::vector<std::string> m_createdConfigurations;
    bool m_openedByDoubleClick = false;
    // Multi-function scanner
    std::vector<_KFEVENT> m_functionEvents;
    std::vector<std::string> m_functionExtraLinks;
    LONG m_startChannel = 0;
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
