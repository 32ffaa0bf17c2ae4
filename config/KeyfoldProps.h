#pragma once
// CKeyfoldProps: the options page of the button frame. One button at a time, chosen in a drop-down list,
// it edits the options of the button's event profile that the button pages do not show: the destination
// categories, progress and delivery switches, scanning to several destinations, the job separator and
// the custom file name. On Apply it offers the option bits to the button page of that button (which
// stores them with its own profile) and stores the profile itself when no page took them.
#include "config/FileNaming.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/core/HResult.h"
#include "shared/ConfigurePage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kf::config {

// Control ids of the options page.
enum OptionsPageControl : int {
    IDC_SHOW_ALL = 223,
    IDC_SELECT_CATEGORIES = 224,
    IDC_SHOW_PROGRESS = 225,
    IDC_CAT_IMAGES = 227,
    IDC_CAT_TEXT = 228,
    IDC_CAT_PDF = 229,
    IDC_SHOW_STATUS = 230,
    IDC_INSTANT_DELIVERY = 234,
    IDC_CAT_EMAIL = 264,
    IDC_CAT_STORE = 265,
    IDC_CAT_COPY = 266,
    IDC_BUTTONS = 267,
    IDC_CAT_STI = 268,
    IDC_CAT_DOCS = 269,
    IDC_JOB_SEPARATOR = 340,
    IDC_SEPARATE_ON_BLANK = 341,
    IDC_SEPARATE_ON_COUNT = 342,
    IDC_SEPARATOR_COUNT = 343,
    IDC_SENSITIVITY_VALUE = 346,
    IDC_MULTI_DESTINATIONS = 347,
    IDC_SENSITIVITY = 348,
    IDC_SENSITIVITY_LABEL = 349,
};

// The option bits the page edits; all others of a profile are kept.
inline constexpr DWORD kOptionBitsMask = KFCNFGFLAG_BCNFG | KFCNFGFLAG_ALL;

// The options page's dialog template (105).
kf::ui::DialogTemplate optionsPageTemplate();

class CKeyfoldProps : public ConfigurePage<CKeyfoldProps> {
public:
    CKeyfoldProps();

    // IPropertyPage
    HRESULT Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal) override;
    HRESULT Deactivate() override { return S_OK; } // the window stays until the frame ends
    // The button list takes the focus and the page's help topic opens.
    HRESULT Help(std::string_view helpDirectory) override;

    // The event profiles of the active scanner as loaded, and the one shown (-1 for none).
    const std::vector<_KFEVENT>& events() const { return m_events; }
    int selectedEvent() const { return m_selected; }
    const FileNaming& fileNaming() const { return m_naming; }
    // The moment the preview shows for date tokens (the current time by default).
    void setClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    void onHScroll(int id, int code, int position) override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    bool onHelp(const kf::ui::HelpInfo& info) override;
    bool translateAccelerator(const kf::ui::KeyMessage& key) override;
    unsigned helpTopic(int controlId) const override;
    std::string pageString(unsigned id) const override;

private:
    DWORD readOptionBits(DWORD from) const;
    void showCategoryBits(DWORD bits);
    void enableCategories(bool enabled);
    // Fills (refill) or keeps the button list and selects the shown button. reread reads the active
    // function's profile again by its key; the page's first fill skips it, as Activate has just read
    // every profile.
    void fillButtonList(bool refill, bool reread = true);
    void selectButton();
    void loadJobSeparator(DWORD requested, int index);
    void setSeparatorMode(bool onBlank);
    bool checkSeparatorCount();
    // The job separator values of event index; the first failing write's result.
    HRESULT writeJobSeparator(int index);
    bool validIndex(int index) const { return index >= 0 && static_cast<std::size_t>(index) < m_events.size(); }
    std::string keyOf(int index) const;
    void loadFileName(int index);

    ComPtr<IKeyfoldConfig> m_store;
    std::vector<_KFEVENT> m_events;
    int m_selected = -1;
    DWORD m_selectedFlags = 11;
    DWORD m_categoryMemory = 0;
    std::string m_countText;
    bool m_changeTaken = false;
    bool m_helpKey = false;
    bool m_buttonEvents = false;
    std::function<std::int64_t()> m_clock;
    FileNaming m_naming;
};

// The page's class id.
inline constexpr CLSID CLSID_KeyfoldProps = makeGuid("C03DEB1C-434D-41EE-A403-2F2771B14EE9");
inline constexpr const char* kKeyfoldPropsProgId = "TrvKF4.KeyfoldProps.1";
inline constexpr const char* kKeyfoldPropsIndependentProgId = "TrvKF4.KeyfoldProps";

} // namespace kf::config
