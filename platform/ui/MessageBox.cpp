/*
 * Shows a message box described by a style word and answers with the id of the button pressed.
 * messageBox copies its arguments into a request and runs the presenter on the GUI thread. The
 * default presenter builds a QMessageBox from the request, taking its buttons from
 * messageBoxAnswers and its Escape button from messageBoxEscapeAnswer. Each button is kept beside
 * its answer, and that list turns the click back into an id.
 */
#include "platform/ui/MessageBox.h"

#include "platform/ui/GuiThread.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/detail/WindowRef.h"

#include <QMessageBox>
#include <QPushButton>

namespace kf::ui {

// The list is never empty: MB_OK and unknown types fall to the default, a single OK. The presenter
// relies on this when it picks the default button and its fallback answer.
std::vector<int> messageBoxAnswers(unsigned style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return {IDOK};
    }
}

// 0 can mean "no Escape answer" because the button ids start at 1.
int messageBoxEscapeAnswer(unsigned style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
    case MB_CANCELTRYCONTINUE: return IDCANCEL;
    default: return 0;
    }
}

int messageBox(const Window& owner, std::string_view text, std::string_view caption, unsigned style)
{
    MessageBoxRequest request;
    request.owner = owner;
    request.text = std::string(text);
    request.caption = caption.empty() ? std::string("Error") : std::string(caption);
    request.style = style;
    return onGuiThread([&] { return messageBoxPresenter().show(request); });
}

namespace detail {

// The real message box.
class QtMessageBoxPresenter final : public MessageBoxPresenter {
public:
    int show(const MessageBoxRequest& request) override
    {
        // The owner may be a control inside a dialog, so its top-level window becomes the parent;
        // without an owner widget the box has none.
        QMessageBox box(widgetOf(request.owner) ? widgetOf(request.owner)->window() : nullptr);
        box.setWindowTitle(QString::fromStdString(request.caption));
        box.setText(QString::fromStdString(request.text));
        switch (request.style & MB_ICONMASK) {
        case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
        default: break;
        }
        if (request.style & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint);
        const std::vector<int> answers = messageBoxAnswers(request.style);
        // Kept in answer order. Qt may arrange the buttons on screen by role, so later steps go by
        // this list and not by what is seen.
        std::vector<std::pair<QAbstractButton*, int>> buttons;
        for (int answer : answers) {
            // Try Again and Continue have no standard button of their own.
            if (answer == IDTRYAGAIN || answer == IDCONTINUE) {
                buttons.emplace_back(box.addButton(answer == IDTRYAGAIN ? QStringLiteral("&Try Again") : QStringLiteral("&Continue"),
                                                   QMessageBox::AcceptRole),
                                     answer);
                continue;
            }
            const QMessageBox::StandardButton standard = answer == IDOK       ? QMessageBox::Ok
                                                         : answer == IDCANCEL ? QMessageBox::Cancel
                                                         : answer == IDYES    ? QMessageBox::Yes
                                                         : answer == IDNO     ? QMessageBox::No
                                                         : answer == IDRETRY  ? QMessageBox::Retry
                                                         : answer == IDABORT  ? QMessageBox::Abort
                                                                              : QMessageBox::Ignore;
            buttons.emplace_back(box.addButton(standard), answer);
        }
        // The default button is a zero-based index in bits 8 to 11: MB_YESNOCANCEL | MB_DEFBUTTON3
        // is 0x203, giving index 2, Cancel. An index past the end is held to the last button, so
        // MB_OK with MB_DEFBUTTON2 still picks OK.
        const std::size_t defaultIndex = std::min<std::size_t>((request.style & MB_DEFMASK) >> 8, buttons.size() - 1);
        // The cast holds because both addButton forms used above create a QPushButton.
        box.setDefaultButton(static_cast<QPushButton*>(buttons[defaultIndex].first));
        const int escape = messageBoxEscapeAnswer(request.style);
        // With an escape answer of 0 no entry matches, and no Escape button is set here.
        for (const auto& [button, answer] : buttons)
            if (answer == escape) box.setEscapeButton(button);
        box.exec();
        // Compares button pointers rather than exec's result, so the custom Try Again and Continue
        // buttons are handled like the standard ones.
        for (const auto& [button, answer] : buttons)
            if (box.clickedButton() == button) return answer;
        // Reached when no listed button counts as clicked: the answer is then the Escape one, or
        // the first in the list if the style has none.
        return escape != 0 ? escape : answers.front();
    }
};

MessageBoxPresenter& defaultMessageBoxPresenter()
{
    // One presenter serves every call; it keeps no state between boxes, since each show builds its
    // own.
    static QtMessageBoxPresenter presenter;
    return presenter;
}

} // namespace detail

} // namespace kf::ui
