#pragma once
// CKeyfoldScanConfig: the scan settings page, first page of the scan configuration sheet. It edits the
// active configuration's name, lock, colour mode, resolution, brightness and contrast; the scanner's
// device object says what it offers (resolutions, automatic colour detection, gamma defaults). When
// VirtualReScan governs the configuration's images, brightness and contrast are VirtualReScan's own,
// shown and never stored.
#include "config/ScanConfigPage.h"
#include "config/ScanSettings.h"

#include <string>

namespace kf::config {

// Control ids of dialog 126.
enum ScanSettingsControl : int {
    IDC_SCAN_NAME = 223,
    IDC_RESOLUTION = 224,
    IDC_BRIGHTNESS = 225,
    IDC_CONTRAST = 226,
    IDC_UNLOCKED_ICON = 228,
    IDC_LOCKED_ICON = 229,
    IDC_SCALE_LEFT = 230,
    IDC_SCALE_RIGHT = 231,
    IDC_SCALE_THIRD = 232,
    IDC_SCALE_TWO_THIRDS = 233,
    IDC_RESOLUTION_TEXT = 234,
    IDC_BRIGHTNESS_TEXT = 235,
    IDC_CONTRAST_TEXT = 236,
    IDC_MODE_COLOR = 600,
    IDC_MODE_BITONAL = 601,
    IDC_MODE_GREY = 602,
};

class CKeyfoldScanConfig : public ScanConfigPage<CKeyfoldScanConfig> {
public:
    CKeyfoldScanConfig();

    HRESULT Deactivate() override;
    HRESULT Help(std::string_view helpDirectory) override;

    // What the page knows; for the tests' checks.
    const ResolutionList& resolutions() const { return m_resolutions; }
    bool isLocked() const { return m_locked; }
    bool isAutoMode() const { return m_autoMode; }

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    void onHScroll(int id, int code, int position) override;
    void onLButtonDown(kf::ui::Point point) override;
    bool onHelp(const kf::ui::HelpInfo& info) override;
    bool translateAccelerator(const kf::ui::KeyMessage& key) override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    unsigned helpTopic(int controlId) const override;
    std::string pageString(unsigned id) const override { return moduleText(id); }

private:
    // The device's offer and the record's values into the controls; false when a device call failed.
    bool setUpFromDevice(_KFCONFIG& config);
    void ShowBrightnessContrast(LONG brightness, LONG contrast);
    bool vrsGoverns() const;
    void showSlider(int slider, int label, bool shown);
    void setAutoMode(bool on);
    void showLock();
    void onColourClicked();
    bool StoreScanSettings();
    std::string nameText();

    ResolutionList m_resolutions;
    bool m_locked = false;
    bool m_lockedAtStart = false;
    bool m_initialised = false;
    bool m_deviceReady = false; // the device's set-up completed: the mode, resolution and tone are the page's
    bool m_autoCapable = false;
    bool m_autoMode = false;
    bool m_helpKey = false;
    std::string m_deviceName;
};

// The page's class.
inline constexpr CLSID CLSID_KeyfoldScanConfig = makeGuid("5D845496-6609-4473-9879-F750D1284E05");
inline constexpr const char* kScanConfigProgId = "TrvKF4.ScanConfig.1";
inline constexpr const char* kScanConfigIndependentProgId = "TrvKF4.ScanConfig";

} // namespace kf::config
