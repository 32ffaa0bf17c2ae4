#pragma once
// SaneOptionsPage: the configuration page of the SANE device object, opened by "Properties ..." on the
// hardware page. It lists the selected scanner's options as the device reports them, by group, with their
// values; an option the scan does not set itself can be given a value (a list of the values it allows, or
// a field), which the device object sets and keeps for every later scan when the page is applied. A value
// the device refuses is shown with the reason and stays on the page; nothing of that apply is kept.
//
// The page's object is the device object (IDeviceOptions); without one the list stays empty and the page
// says why. Its methods run on the GUI thread.
#include "outside/devicekit/DeviceOptions.h"
#include "platform/ui/PropertyPageBase.h"

#include <map>
#include <string>
#include <vector>

namespace kf::sanedevice {

// Controls of the page.
constexpr int IDC_SANE_OPTIONS = 201;     // the list: option and value
constexpr int IDC_SANE_ABOUT = 202;       // the selected option's title and description
constexpr int IDC_SANE_CHOICE = 203;      // the values an option allows
constexpr int IDC_SANE_VALUE = 204;       // a value typed in
constexpr int IDC_SANE_NOTE = 205;        // why a value cannot be changed, or what became of the last apply
constexpr int IDC_SANE_VALUE_LABEL = 206; // "Value:", shown with the list of values or the field

class SaneOptionsPage final : public kf::ui::PropertyPageBase<SaneOptionsPage> {
public:
    SaneOptionsPage();

    // Sets and keeps the values chosen since the last apply; S_OK when there are none.
    HRESULT Apply() override;

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    LRESULT onNotify(int id, int code, kf::ui::NotifyInfo& info) override;

private:
    ComPtr<kf::devicekit::IDeviceOptions> deviceOptions() const;
    void fillList();
    void showSelected();
    // The text of the option's value in the list: a chosen value first, else the device's.
    std::string valueText(const kf::devicekit::DeviceOption& option) const;
    void choose(const std::string& text);

    std::vector<kf::devicekit::DeviceOption> m_options;
    std::map<std::string, std::string> m_chosen;  // by option name, not yet applied
    int m_selected = -1;                          // index into m_options
    bool m_filling = false;                       // the page itself sets the controls
};

} // namespace kf::sanedevice
