#pragma once
// Presenters that answer modal choices by script, so tests never wait for a user. The UI test
// environment installs one of each for the whole test program and empties them after every test.
// A choice that comes without a scripted answer fails the running test.
#include "platform/ui/FileDialogs.h"
#include "platform/ui/Menu.h"
#include "platform/ui/ModalRunner.h"
#include "platform/ui/Presenters.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kf::ui::testing {

class ScriptedMessageBoxes final : public MessageBoxPresenter {
public:
    // The answer of the next box; it must be one of that box's buttons.
    void answer(int result) { m_answers.push_back(result); }
    int show(const MessageBoxRequest& request) override;
    const std::vector<MessageBoxRequest>& shown() const { return m_shown; }
    bool allAnswered() const { return m_answers.empty(); }
    void reset();

private:
    std::deque<int> m_answers;
    std::vector<MessageBoxRequest> m_shown;
};

class ScriptedMenus final : public MenuPresenter {
public:
    struct Shown {
        std::vector<Menu::Item> items; // the menu as it was when shown
        Point screenPoint;
        unsigned flags = 0;
    };
    // The command of the next menu (0 dismisses it); it must be a command the user could choose.
    void choose(int id) { m_choices.push_back(id); }
    int choose(const MenuRequest& request) override;
    const std::vector<Shown>& shown() const { return m_shown; }
    bool allAnswered() const { return m_choices.empty(); }
    void reset();

private:
    std::deque<int> m_choices;
    std::vector<Shown> m_shown;
};

class ScriptedColours final : public ColourPresenter {
public:
    void choose(COLORREF colour) { m_answers.push_back(colour); }
    void cancel() { m_answers.push_back(std::nullopt); }
    std::optional<COLORREF> choose(const ColourRequest& request) override;
    const std::vector<COLORREF>& initialColours() const { return m_initial; }
    bool allAnswered() const { return m_answers.empty(); }
    void reset();

private:
    std::deque<std::optional<COLORREF>> m_answers;
    std::vector<COLORREF> m_initial;
};

// Answers the file dialogs as a user would: each scripted path is tried as the real dialog tries what the
// user picks (fileChoiceAccepted: the folder chooser's test, the OFN_* checks and their boxes); a refused
// path is recorded and the next answer is tried, as the user picks again. cancel() ends the dialog. A
// dialog that runs out of answers fails the test.
class ScriptedFileDialogs final : public FileDialogPresenter {
public:
    void choose(std::string path) { m_answers.push_back(std::move(path)); }
    void cancel() { m_answers.push_back(std::nullopt); }
    std::optional<std::string> choose(const FileDialogRequest& request) override;
    // The dialogs shown, and the paths they refused.
    const std::vector<FileDialogRequest>& shown() const { return m_shown; }
    const std::vector<std::string>& refused() const { return m_refused; }
    bool allAnswered() const { return m_answers.empty(); }
    void reset();

private:
    std::deque<std::optional<std::string>> m_answers;
    std::vector<FileDialogRequest> m_shown;
    std::vector<std::string> m_refused;
};

// Runs each modal window with the next script: the script drives the open window and ends it (presses
// OK, Cancel ...). A window that the script leaves open fails the test and is ended with -1.
class ScriptedModalRunner final : public ModalRunner {
public:
    using Script = std::function<void(ModalSession& session)>;
    void onNextRun(Script script) { m_scripts.push_back(std::move(script)); }
    int run(ModalSession& session) override;
    int runs() const { return m_runs; }
    bool allRun() const { return m_scripts.empty(); }
    void reset();

private:
    std::deque<Script> m_scripts;
    int m_runs = 0;
};

struct ScriptedPresenters {
    ScriptedMessageBoxes messageBoxes;
    ScriptedMenus menus;
    ScriptedColours colours;
    ScriptedFileDialogs files;
    ScriptedModalRunner modal;
    // Programs the code under test started (a browser for help, say): recorded, never run.
    std::vector<std::vector<std::string>> launches;
};

// The presenters the test environment installed.
ScriptedPresenters& scripted();

} // namespace kf::ui::testing
