/*
 * Plays the user's part whenever code under test asks for a modal choice. The choosing methods
 * note the request, then take the next answer from the front of a queue the test filled
 * beforehand, so answers must be queued in the order the choices will come up. An empty queue
 * fails the running test without stopping it, and a fallback result lets the caller carry on. The
 * modal runner queues functions in place of values, because an open window has to be driven and
 * ended.
 */
#include "platform/ui/testing/ScriptedPresenters.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Messages.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ShownWindowCheck.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kf::ui::testing {

int ScriptedMessageBoxes::show(const MessageBoxRequest& request)
{
    m_shown.push_back(request);
    const std::vector<int> answers = messageBoxAnswers(request.style);
    if (m_answers.empty()) {
        ADD_FAILURE() << "a message box came without a scripted answer: \"" << request.text << "\"";
        // The code under test still needs a usable result after the failure: the box's escape
        // answer, or its first button when the escape answer is 0.
        const int escape = messageBoxEscapeAnswer(request.style);
        return escape != 0 ? escape : answers.front();
    }
    const int answer = m_answers.front();
    m_answers.pop_front();
    // A wrong answer is a non-fatal failure and is still returned, so the caller takes the branch
    // the test asked for.
    EXPECT_NE(std::find(answers.begin(), answers.end(), answer), answers.end())
        << "the scripted answer " << answer << " is not a button of the box \"" << request.text << "\"";
    return answer;
}

void ScriptedMessageBoxes::reset()
{
    m_answers.clear();
    m_shown.clear();
}

int ScriptedMenus::choose(const MenuRequest& request)
{
    // A request without a menu is recorded with an empty item list.
    m_shown.push_back(Shown{request.menu ? request.menu->items() : std::vector<Menu::Item>{}, request.screenPoint, request.flags});
    if (m_choices.empty()) {
        ADD_FAILURE() << "a popup menu came without a scripted choice";
        return 0;
    }
    const int id = m_choices.front();
    m_choices.pop_front();
    if (id != 0 && request.menu) {
        EXPECT_TRUE(request.menu->isChoosable(id)) << "the scripted command " << id << " cannot be chosen";
    }
    return id;
}

void ScriptedMenus::reset()
{
    m_choices.clear();
    m_shown.clear();
}

std::optional<COLORREF> ScriptedColours::choose(const ColourRequest& request)
{
    m_initial.push_back(request.initial);
    if (m_answers.empty()) {
        ADD_FAILURE() << "the colour chooser came without a scripted answer";
        return std::nullopt;
    }
    const auto answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void ScriptedColours::reset()
{
    m_answers.clear();
    m_initial.clear();
}

std::optional<std::string> ScriptedFileDialogs::choose(const FileDialogRequest& request)
{
    m_shown.push_back(request);
    // One dialog may use up several answers. With "a" refused and "b" accepted, "a" goes to
    // refused() and "b" is returned. A cancel returns at once and leaves the later answers for the
    // next dialog.
    while (!m_answers.empty()) {
        const auto answer = m_answers.front();
        m_answers.pop_front();
        if (!answer) return std::nullopt;
        const std::string path = completedFileName(request, *answer);
        if (fileChoiceAccepted(request, path)) return path;
        m_refused.push_back(path);
    }
    ADD_FAILURE() << "the file dialog \"" << request.title << "\" was left without a scripted answer";
    return std::nullopt;
}

void ScriptedFileDialogs::reset()
{
    m_answers.clear();
    m_shown.clear();
    m_refused.clear();
}

int ScriptedModalRunner::run(ModalSession& session)
{
    ++m_runs;
    // The window is shown and laid out: it is checked before the script changes it.
    checkShownWindow(session.window());
    if (m_scripts.empty()) {
        ADD_FAILURE() << "a modal window (\"" << session.window().text() << "\") opened without a script";
    } else {
        // The script leaves the queue before it runs, so a modal window opened from inside it
        // takes the following script and not the same one again.
        const Script script = std::move(m_scripts.front());
        m_scripts.pop_front();
        script(session);
    }
    if (!session.isEnded()) {
        ADD_FAILURE() << "the script left the modal window \"" << session.window().text() << "\" open";
        if (Dialog* dialog = session.dialog()) dialog->endDialog(-1);
        if (PropertyFrame* frame = session.frame()) frame->close(IDCANCEL);
    }
    return session.result();
}

void ScriptedModalRunner::reset()
{
    m_scripts.clear();
    m_runs = 0;
}

} // namespace kf::ui::testing
