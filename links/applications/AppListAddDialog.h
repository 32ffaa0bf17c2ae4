#pragma once
// CAddApplication: the modal dialog (114) through which the user adds an application of their own to an
// application link: the program (a desktop entry, or a program a desktop entry starts), its name, its
// icon and the formats it takes. "Add" writes the record below the link's key and ends the dialog with
// IDOK; a name that cannot name a record gets a balloon on the name, and a record that cannot be written
// is reported with the system's text: the dialog stays open with the user's input either way.
#include "links/applications/AppListTraits.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ImageList.h"

#include <string>

namespace kf::applications {

// Control ids of dialog 114.
enum AppAddControl : int {
    IDC_ADDAPP_BROWSE = 216,
    IDC_ADDAPP_PATH = 217,
    IDC_ADDAPP_ICONS = 218,
    IDC_ADDAPP_NAME = 219,
    IDC_ADDAPP_FORMATS = 220,
    IDC_ADDAPP_HELP = 9,
};

class CAddApplication final : public kf::ui::Dialog {
public:
    // keyPath: the link's key below HKEY_CURRENT_USER.
    CAddApplication(const AppListTraits& traits, std::string keyPath);

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    LRESULT onNotify(int id, int code, kf::ui::NotifyInfo& info) override;
    bool onHelp(const kf::ui::HelpInfo& info) override;

private:
    void browse();
    void add();
    void updateAddButton();
    std::string checkedFormats();

    const AppListTraits& m_traits;
    std::string m_keyPath;
    kf::ui::ImageList m_icons;
    int m_iconIndex = 0;
    bool m_hasName = false;
    bool m_hasIcon = false;
    bool m_hasFormat = false;
};

} // namespace kf::applications
