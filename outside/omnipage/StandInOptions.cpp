/*
 * Runs the options dialog on the GUI thread and turns the button that ended it into an HRESULT.
 * When no user answers, the runner works the dialog's own combo box and buttons, so a language the
 * engine refuses takes the same path as a user's choice.
 */
#include "outside/omnipage/StandInOptions.h"

#include "outside/omnipage/OptionsDialog.h"
#include "outside/omnipage/StandInDocument.h"
#include "outside/omnipage/StandInScript.h"
#include "platform/core/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Messages.h"

namespace kf::omnipage {

HRESULT showOptionsDialog()
{
    if (!kf::ui::Application::exists()) return E_FAIL;
    return kf::ui::onGuiThread([] {
        OptionsDialog dialog({StandInDocument::languageNames(), StandInDocument::firstSelectedLanguage(),
                              &StandInDocument::selectOnlyLanguage});
        const int result = dialog.doModal();
        // Any result other than the two buttons counts as a failure to show the dialog.
        return result == kf::ui::IDOK ? S_OK : result == kf::ui::IDCANCEL ? S_FALSE : E_FAIL;
    });
}

int UnattendedOptions::run(kf::ui::ModalSession& session)
{
    kf::ui::Dialog* dialog = session.dialog();
    const auto& answer = StandInScript::get().optionsAnswer();
    if (!dialog) return -1;
    if (!answer) {
        kf::core::logWarning("no display: the options dialog is cancelled without a user");
        dialog->endDialog(kf::ui::IDCANCEL);
        return session.result();
    }
    // An unlisted language is only logged: the selection stays as it was and the scripted button
    // is still clicked, so "ok" then confirms the language already selected.
    if (!answer->language.empty()) {
        auto& languages = dialog->comboBox(IDC_LANGUAGE);
        const int index = languages.findStringExact(-1, answer->language);
        if (index < 0) kf::core::logWarning("the options dialog lists no language \"" + answer->language + "\"");
        else languages.setCurSel(index);
    }
    dialog->button(answer->ok ? kf::ui::IDOK : kf::ui::IDCANCEL).click();
    // A choice the engine refused keeps the dialog open; the scripted user then gives up.
    if (!session.isEnded()) dialog->button(kf::ui::IDCANCEL).click();
    return session.result();
}

} // namespace kf::omnipage
