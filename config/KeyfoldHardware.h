#pragma once
// CKeyfoldHardware: the hardware page of the tray program's device frame. It shows the scanners the tray
// program knows (local and workgroup ones, locks and who holds them) under one host node, the selected
// scanner's capabilities, picture and short name, and opens the scanner's own configuration page. It
// reads the tray handler given as the frame's object and the scanners' device objects, and writes
// nothing. The tray program tells it of changes with WM_UPDATEHARDWARE and ends it with WM_CLOSE.
#include "config/HardwareList.h"
#include "platform/core/Guid.h"
#include "platform/ui/ImageList.h"
#include "shared/ConfigurePage.h"

#include <vector>

namespace kf::ui {
class PropertyFrame;
}

namespace kf::config {

// Control ids of the hardware page.
enum HardwarePageControl : int {
    IDC_HARDWARE_TREE = 211,
    IDC_CAPABILITY_TREE = 213,
    IDC_HARDWARE_REFRESH = 214,
    IDC_HARDWARE_PICTURE = 215,
    IDC_HARDWARE_SHORT_NAME = 216,
    IDC_HARDWARE_PROPERTIES = 217,
};

// Images of the page's list (picture 202).
enum HardwareImage : int { kImageHost = 0, kImageLocal = 1, kImageWorkgroup = 2, kImageCapability = 8, kImageLock = 9 };

inline constexpr CLSID CLSID_KeyfoldHardware = makeGuid("9ED9A564-66F6-4CC0-B00E-22F8820953C5");

class CKeyfoldHardware : public ConfigurePage<CKeyfoldHardware> {
public:
    CKeyfoldHardware();
    ~CKeyfoldHardware() override;

    // IPropertyPage. The first showing in a frame names and centres the frame once per set of pages.
    HRESULT Show(unsigned command) override;
    // No help file: E_OUTOFMEMORY, as every page without one.
    HRESULT Help(std::string_view helpDirectory) override;

    // What the page holds, for its owner's checks.
    const std::vector<HardwareListEntry>& Entries() const { return m_entries; }
    LONG SelectedIndex() const { return m_selected; }
    const CLSID& PageClass() const { return m_pageClass; }

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    LRESULT onNotify(int id, int code, kf::ui::NotifyInfo& info) override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    // Ends an open Properties frame, then the page's own frame with 3; the program keeps running.
    void onClose() override;
    unsigned helpTopic(int controlId) const override;
    HRESULT applyPage() override;
    // The page's texts come from Configure's string table, in whichever program the page runs.
    std::string pageString(unsigned id) const override;

private:
    void LoadHardwareList();
    void FillHardwareTree();
    void FillCapabilityTree();
    void RefreshHardwareTree();
    void ShowDeviceProperties();

    kf::ui::ImageList m_images;
    std::vector<HardwareListEntry> m_entries;
    LONG m_selected = -1;
    CLSID m_pageClass{};
    kf::ui::PropertyFrame* m_propertiesFrame = nullptr; // while Properties runs
};

} // namespace kf::config
