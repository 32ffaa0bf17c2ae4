#pragma once
// CAdvancedImgCtrl: the advanced image page of the scan configuration sheet. It edits the tone map of the
// active configuration (saturation, hue and gamma) with a sample picture that shows the settings while the
// sliders move; Defaults takes the scanner's gamma. What it offers follows the colour mode.
#include "config/ScanConfigPage.h"
#include "config/ToneMatrix.h"

#include <array>

namespace kf::config {

enum AdvancedImageControl : int {
    IDC_SATURATION = 271,
    IDC_SATURATION_TEXT = 270,
    IDC_HUE = 272,
    IDC_HUE_TEXT = 273,
    IDC_GAMMA = 274,
    IDC_GAMMA_TEXT = 275,
    IDC_TONE_DEFAULTS = 232,
    IDC_TONE_PREVIEW = 276,
};

class CAdvancedImgCtrl : public ScanConfigPage<CAdvancedImgCtrl> {
public:
    CAdvancedImgCtrl();

    HRESULT Deactivate() override;
    HRESULT Help(std::string_view helpDirectory) override;

    // The picture the preview shows now, before it is scaled into the frame; null without a record.
    const kf::ui::Image& previewPicture() const { return m_preview; }

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    void onHScroll(int id, int code, int position) override;
    void onDrawItem(kf::ui::DrawItem& item) override;
    bool translateAccelerator(const kf::ui::KeyMessage& key) override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    unsigned helpTopic(int controlId) const override;
    std::string pageString(unsigned id) const override { return moduleText(id); }

private:
    void loadControls();
    void onDefaults();
    void markChanged();
    void redrawPreview();
    void computePreview();

    TonePicture m_picture;   // the sample picture, as its colours
    kf::ui::Image m_preview; // the picture with the settings shown, made once per change
    std::array<LONG, 6> m_saved{};
    bool m_storeAnyway = false;
    bool m_f1Down = false;
};

inline constexpr CLSID CLSID_AdvancedImgCtrl = makeGuid("43E2736F-1059-438F-9978-0A501C8B6F5C");

} // namespace kf::config
