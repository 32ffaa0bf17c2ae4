#pragma once
// PictavoEmailProps: the e-mail link's properties page (dialog 106). It edits the e-mail key below the
// link broker's settings container: the folder that keeps the scanned files before they are attached
// (Attachments) and the two bitmap options of the tree (UseScreenDpi, ConvertToJpeg). The page works on
// exactly one object, the link broker's ILinkManagement.
#include "interfaces/ILinkManagement.h"
#include "links/email/EmailLink.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/PropertyPageBase.h"
#include "shared/ThemedDlg.h"

#include <string>
#include <vector>

namespace kf::links::email {

// Control ids of dialog 106.
enum EmailPropertiesControl : int {
    IDC_EMAIL_MAIL_PROGRAM = 201,
    IDC_EMAIL_FOLDER = 203,
    IDC_EMAIL_BROWSE = 204,
    IDC_EMAIL_NOTE = 208,
    IDC_EMAIL_OPTIONS = 220,
    IDC_EMAIL_PICTURE = 240,
};

// The values of an option item: shown checked unless it is kOptionUnchecked.
constexpr DWORD kOptionChecked = 0x77;
constexpr DWORD kOptionUnchecked = 0x99;

// One check item of the options tree.
struct EmailOptionItem {
    DWORD value = kOptionUnchecked; // kOptionChecked, kOptionUnchecked, or what the store held
    int kind = 1;                   // 1: toggled and saved
    std::string valueName;
};

class CPictavoEmailProps final : public kf::ui::PropertyPageBase<CPictavoEmailProps, true>, public CThemedDlg {
public:
    CPictavoEmailProps();

    HRESULT SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal) override;
    HRESULT Apply() override;
    HRESULT Help(std::string_view helpDirectory) override;
    HRESULT TranslateAccelerator(MSG* message) override;

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    LRESULT onNotify(int id, int code, kf::ui::NotifyInfo& info) override;
    bool onHelp(const kf::ui::HelpInfo& info) override;

private:
    void fillOptions();
    void checkFolderField();
    void completeFolderField();
    void chooseFolder();
    // Opens the mail program chooser; afterwards Apply has the broker read the links again.
    void chooseMailProgram();
    // The folder to store: the field's text completed and, when missing, made after the user agrees;
    // otherwise the saved folder (the field shows it again).
    std::string folderToStore();

    std::string m_key;         // the e-mail key below HKEY_CURRENT_USER
    std::string m_savedFolder; // Attachments as read at activation
    kf::ui::ImageList m_images;
    std::vector<EmailOptionItem> m_options;
    bool m_f1 = false;
    bool m_mailProgramChosen = false;
    bool m_filling = false;
};

} // namespace kf::links::email
