#pragma once
// CKeyfoldRedaction: the redaction page of the scan configuration sheet. It edits whether redaction is on,
// the colour the areas are painted in and the areas, each on the front, back or both sides, shown in
// inches or millimetres. The page keeps everything in the redaction area list text, which it hands to the
// editor's carried value on Apply; it never touches the registry.
#include "config/RedactionList.h"
#include "config/ScanConfigPage.h"

#include <array>
#include <string>

namespace kf::config {

enum RedactionControl : int {
    IDC_REDACT_ENABLE = 357,
    IDC_REDACT_LIST = 356,
    IDC_REDACT_ADD = 358,
    IDC_REDACT_REMOVE = 359,
    IDC_REDACT_COLOUR_BUTTON = 360,
    IDC_REDACT_COLOUR_FRAME = 361,
    IDC_REDACT_COLOUR = 366,
    IDC_REDACT_COLOUR_LABEL = 368,
    IDC_REDACT_PREVIEW_FRAME = 365,
    IDC_REDACT_PREVIEW = 364,
    IDC_REDACT_PREVIEW_LABEL = 369,
    IDC_REDACT_SIDE_CHOOSER = 363,
    IDC_REDACT_PAPER_SIZE = 367,
    IDC_REDACT_PAPER_SIZE_LABEL = 370,
};

class CKeyfoldRedaction : public ScanConfigPage<CKeyfoldRedaction> {
public:
    CKeyfoldRedaction();

    HRESULT Help(std::string_view helpDirectory) override;

    // What the page holds; for the tests' checks.
    const std::vector<RedactionArea>& areas() const { return m_areas; }
    DWORD colour() const { return m_colour; }
    bool inMillimetres() const { return m_millimetres; }
    // The colour the preview swatch shows for the configuration's mode.
    kf::ui::COLORREF previewColour() const;

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    LRESULT onNotify(int id, int code, kf::ui::NotifyInfo& info) override;
    void onDrawItem(kf::ui::DrawItem& item) override;
    bool onHelp(const kf::ui::HelpInfo& info) override;
    bool translateAccelerator(const kf::ui::KeyMessage& key) override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    unsigned helpTopic(int controlId) const override;
    std::string pageString(unsigned id) const override { return moduleText(id); }

private:
    void setUpFromDevice(_KFCONFIG& record);
    void readAreaList();
    void fillList();
    void showRow(int row);
    void showPaperSize();
    void applyEnabling();
    void applyRemoveRule();
    int selectedRow();
    void selectRow(int row);
    void onAdd();
    void onRemove();
    void onChooseColour();
    void beginCellEdit(kf::ui::NotifyInfo& info);
    void endCellEdit();
    void placeCellEditor(int row, int column);
    void showSideChooser(int row, int column);
    void hideSideChooser();
    void onSideChosen();
    static std::string sideText(LONG side);

    std::vector<RedactionArea> m_areas;
    DWORD m_colour = 0;
    std::array<kf::ui::COLORREF, 16> m_customColours;
    bool m_millimetres = false;
    bool m_duplex = false;
    bool m_enabled = false;
    std::string m_redactionText;
    int m_currentColumn = 0;
    int m_currentRow = 0;
    bool m_helpKey = false;
};

inline constexpr CLSID CLSID_KeyfoldRedaction = makeGuid("8FA2EE5C-5EAB-4BDE-A510-63EA9B9179A2");

} // namespace kf::config
