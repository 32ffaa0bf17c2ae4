#pragma once
// The page settings page of the scan configuration sheet: the configuration's page size (a standard size
// the scanner takes, or a custom width and height in inches or millimetres) and its page improvements.
// Two variants differ only in their dialog: the double-feed one adds detection and its action.
// Improvements that are no record fields (double feed, blank pages, edge cleanup) go to the editor's
// carried values.
#include "config/PageSizes.h"
#include "config/ScanConfigPage.h"

#include <array>
#include <optional>
#include <string>

namespace kf::config {

enum PageConfigControl : int {
    IDC_SIZE_STANDARD = 700,
    IDC_SIZE_CUSTOM = 701,
    IDC_SIZE_LIST = 249,
    IDC_SIZE_WIDTH = 257,
    IDC_SIZE_HEIGHT = 248,
    IDC_SIZE_UNIT = 259,
    IDC_DUPLEX = 253,
    IDC_AUTOCROP = 250,
    IDC_MOIRE = 251,
    IDC_STRAIGHTEN = 252,
    IDC_INVERT = 232,
    IDC_EDGE_CLEANUP = 371,
    IDC_AUTOROTATE = 260,
    IDC_SKIP_BLANK = 254,
    IDC_BLANK_SENSITIVITY = 348,
    IDC_BLANK_SENSITIVITY_LABEL = 349,
    IDC_BLANK_SENSITIVITY_TEXT = 346,
    IDC_DROPOUT = 255,
    IDC_DROPOUT_RED = 256,
    IDC_DROPOUT_GREEN = 258,
    IDC_DROPOUT_BLUE = 212,
    IDC_DOUBLE_FEED = 261,
    IDC_DOUBLE_FEED_ACTION_LABEL = 264,
    IDC_DOUBLE_FEED_ACTION = 265,
};

// Bits of the carried values.
inline constexpr DWORD kDoubleFeedOn = 0x100;
inline constexpr DWORD kDoubleFeedPrompt = 0x200;
inline constexpr DWORD kSkipBlankOn = 0x1000;
inline constexpr DWORD kEdgeCleanupUnset = 99;

template <typename T> class CKeyfoldPageConfigBaseT : public ScanConfigPage<T> {
public:
    explicit CKeyfoldPageConfigBaseT(bool doubleFeedDialog);

    HRESULT Deactivate() override;
    HRESULT Help(std::string_view helpDirectory) override;

    // What the page read; for the tests' checks.
    const DeviceSizeLimits& sizeLimits() const { return m_limits; }
    bool isMetric() const { return m_metric; }
    bool supportsEdgeCleanup() const { return m_edgeCleanupSupported; }

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    void onHScroll(int id, int code, int position) override;
    bool onHelp(const kf::ui::HelpInfo& info) override;
    bool translateAccelerator(const kf::ui::KeyMessage& key) override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    unsigned helpTopic(int controlId) const override;
    std::string pageString(unsigned id) const override { return ScanConfigPage<T>::moduleText(id); }

private:
    struct Capabilities {
        bool duplex = false, crop = false, moire = false, invert = false, filter = false, deskew = false, autorotate = false,
             doubleFeed = false;
    };

    void setUpFromDevice(_KFCONFIG& config);
    void RefreshImprovementControls();
    // The improvement edits not applied yet, taken from the controls; a refresh during another page's
    // Apply shows them instead of the record's values, which this page's own Apply has not written yet.
    void keepUnappliedEdits();
    void FillPageSizeList();
    int FindPageSizeItem(int tableIndex);
    void ShowPageSize();
    void showPageSizeUnchecked();
    void StorePageSettings();
    void onSizeSelected();
    void onStandardClicked();
    void onCustomClicked();
    void onSizeEdited(bool width);
    void onSizeLeft(bool width);
    void setSizeEditable(bool editable);
    void takeEntrySize(int tableIndex);

    // Dialog 131 has no double-feed controls: they read as unchecked, with no selection.
    bool hasDoubleFeedControls() const { return m_doubleFeedDialog; }
    int doubleFeedCheck();
    int doubleFeedActionSelection();

    bool m_doubleFeedDialog;
    Capabilities m_caps;
    bool m_edgeCleanupSupported = false;
    bool m_metric = false;
    bool m_validateSize = true;
    bool m_helpKey = false;
    bool m_vrsGoverns = false;
    bool m_enhancementSettings = false;
    DeviceSizeLimits m_limits = UnknownSizeLimits();
    std::array<PageSizeEntry, kPageSizeCount> m_table = PageSizeTable;
    int m_letterIndex = 0;
    LONG m_initialWidth = 0;
    LONG m_initialHeight = 0;
    DWORD m_doubleFeedValue = 0;
    DWORD m_blankPageValue = 0;
    DWORD m_sensitivity = 50;
    DWORD m_edgeCleanupValue = kEdgeCleanupUnset;
    struct KeptEdits {
        bool duplex, crop, moire, deskew, negative, autorotate;
        LONG dropout;
    };
    std::optional<KeptEdits> m_kept;
};

class CKeyfoldPageConfig : public CKeyfoldPageConfigBaseT<CKeyfoldPageConfig> {
public:
    CKeyfoldPageConfig() : CKeyfoldPageConfigBaseT(false) {}
};

class CKeyfoldPageConfigDFD : public CKeyfoldPageConfigBaseT<CKeyfoldPageConfigDFD> {
public:
    CKeyfoldPageConfigDFD() : CKeyfoldPageConfigBaseT(true) {}
};

inline constexpr CLSID CLSID_KeyfoldPageConfig = makeGuid("8A07CA73-CC27-4739-A726-681F80D90612");
inline constexpr CLSID CLSID_KeyfoldPageConfigDFD = makeGuid("8A07CA74-CC28-4740-A727-681F80D90613");

} // namespace kf::config
