#pragma once
// CLucentaEngineConfig: the enhancement settings page of a scan configuration. It shows the switches of
// the configuration's Lucenta settings string and on Apply stores the string composed from them as the
// configuration's "LucentaConfig"; the items it does not show (margins, thresholds, other keys) travel
// through unchanged. Each item is read from the first of the configuration's string, the scanner's
// default string and the factory string in which it is complete.
#include "imaging/LucentaEngine/LucentaSettings.h"
#include "interfaces/IKeyfoldConfig.h"
#include "shared/ConfigurePage.h"

#include <string>

namespace kf::lucenta {

// Control ids of dialog 102.
enum LucentaConfigControl : int {
    IDC_LUC_AUTOCROP = 201,
    IDC_LUC_DESKEW = 203,
    IDC_LUC_BLANK = 204,
    IDC_LUC_COLORDETECT = 205,
    IDC_LUC_EDGECLEANUP = 206,
    IDC_LUC_DESPECKLE = 207,
    IDC_LUC_ROTATE = 208,
    IDC_LUC_BITDEPTH = 209,
    IDC_LUC_USAGE = 210,
    IDC_LUC_DROPOUT = 211,
    IDC_LUC_DROPOUT_CHANNEL = 212,
    IDC_LUC_ROTATE_LABEL = 213,
    IDC_LUC_BITDEPTH_LABEL = 214,
};

class CLucentaEngineConfig : public kf::config::ConfigurePage<CLucentaEngineConfig> {
public:
    // Its registration lets an outer object aggregate it.
    static constexpr bool kMayBeAggregated = true;
    CLucentaEngineConfig();

    HRESULT Help(std::string_view helpDirectory) override;

    // The string the page holds; for the tests' checks.
    const std::string& currentSettings() const { return m_current; }

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    bool onHelp(const kf::ui::HelpInfo& info) override;
    bool translateAccelerator(const kf::ui::KeyMessage& key) override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    unsigned helpTopic(int controlId) const override;
    std::string pageString(unsigned id) const override;

private:
    void LoadControls(const std::string& settings);
    void ResetSettings();
    void ParseSettings(const std::string& settings);
    void EnableFeatureControls(bool enable);
    void ReadControls();
    std::string ComposeSettings() const;
    void SaveSettings();
    void OnUsageChanged();
    void OnColorDropoutClicked();
    void OnBitDepthChanged();
    void OnAutoColorDetectClicked();
    bool isChecked(int id);
    void check(int id, bool on);

    ComPtr<IKeyfoldConfig> m_store;
    std::string m_current;
    std::string m_defaults;
    int m_usage = -1;
    int m_dropoutPosition = -1; // -1 none, 0 red, 1 green, 2 blue
    bool m_dropout = false;
    LucentaPageValues m_values; // the switches, the codes and the texts carried without being shown
    LONG m_pixelType = 1;
    bool m_helpKey = false;
};

inline constexpr const char* kLucentaEngineConfigVersionProgId = "LucentaEngineLib.LucentaEngineConfig.1";

} // namespace kf::lucenta
