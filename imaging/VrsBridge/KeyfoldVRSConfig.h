#pragma once
// CKeyfoldVRSConfig: the VirtualReScan settings page of a scan configuration. It offers the engine's VRS
// profiles (or no VRS processing) and the VRS options, and on Apply writes the VRS settings string into
// the store's active configuration (its VRSConfig field) with the SAVE flag; the sheet's host stores it.
// Items of the old string that the page does not know are written back unchanged after its own.
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/IVrsInfo.h"
#include "shared/ConfigurePage.h"
#include "shared/EnhancementComponents.h"

#include <optional>
#include <string>

namespace kf::vrs {

// Control ids of dialog 104.
enum VrsConfigControl : int {
    IDC_VRS_PROFILE = 201,
    IDC_VRS_ICON = 202,
    IDC_VRS_AUTOCROP = 203,
    IDC_VRS_DESKEW = 204,
    IDC_VRS_BRIGHTNESS = 205,
    IDC_VRS_EDGECLEANUP = 206,
    IDC_VRS_DESPECKLE = 207,
    IDC_VRS_CLARITY = 209,
    IDC_VRS_ROTATE = 210,
    IDC_VRS_COLORDETECT = 211,
    IDC_VRS_BLANKPAGE = 212,
    IDC_VRS_BGSMOOTHING = 213,
};

// The longest settings string the configuration record holds (its field keeps a terminator).
inline constexpr std::size_t kVrsConfigCapacity = sizeof(_KFCONFIG::VRSConfig) - 1;

class CKeyfoldVRSConfig : public kf::config::ConfigurePage<CKeyfoldVRSConfig> {
public:
    // Its registration lets an outer object aggregate it.
    static constexpr bool kMayBeAggregated = true;
    CKeyfoldVRSConfig();

    HRESULT Help(std::string_view helpDirectory) override;

    // What the page holds; for the tests' checks.
    const _KFVRSCONFIG& record() const { return m_record; }
    bool isFilled() const { return m_filled; }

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
    void LoadControls();
    void FillProfileList();
    void EnableControls(bool enable);
    void UpdateControls();
    void ReadProfileProperties(const std::string& profile);
    void onCheckBoxClicked(int id);
    // The settings string of the controls; nothing (and the user told) when it cannot be stored.
    std::optional<std::string> SaveControls();
    LONG colorMode(LONG colorDetect) const;
    int selectedEntry();
    void check(int id, bool on);
    bool isChecked(int id);

    _KFVRSCONFIG m_record{};
    ComPtr<IKeyfoldVRS> m_vrs;
    ComPtr<IVrsInfo> m_info;
    ComPtr<IKeyfoldConfig> m_store;
    _KFCONFIG* m_config = nullptr;
    std::string m_scannerName;
    std::string m_scannerProfile;
    std::string m_unknownItems;
    bool m_blackBackground = false;
    bool m_sheetFed = false;
    bool m_filled = false; // the list and the boxes show the configuration: only then does Apply write
    bool m_helpKey = false;
};

// The page's class.
inline constexpr const char* kKeyfoldVRSConfigVersionProgId = "VrsBridge.KeyfoldVRSConfig.1";

} // namespace kf::vrs
