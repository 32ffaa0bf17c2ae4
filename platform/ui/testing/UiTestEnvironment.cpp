// The environment of every UI test program: the application object on the offscreen platform with a
// fixed style and font, and the scripted presenters, emptied after every test.
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/ShownWindowCheck.h"

#include "platform/shell/Launch.h"
#include "platform/ui/Presenters.h"

#include <QApplication>
#include <QFont>
#include <QWidget>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace kf::ui::testing {

ScriptedPresenters& scripted()
{
    static ScriptedPresenters presenters;
    return presenters;
}

namespace {

class ResetAfterEachTest final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // The test is over: windows it left waiting for their check are its fixture's, on their way out.
        forgetShownWindows();
        // A popup left open by a failing test must not swallow the next test's input.
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        QApplication::processEvents();
        scripted().messageBoxes.reset();
        scripted().menus.reset();
        scripted().colours.reset();
        scripted().files.reset();
        scripted().modal.reset();
        scripted().launches.clear();
    }
};

class UiTestEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Tests draw offscreen unless the caller chose a platform (a developer may watch with xcb).
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "kf-ui-test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        // One style and one font for every run, so layouts and pixels do not depend on the machine.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(8);
        QApplication::setFont(font);
        setMessageBoxPresenter(&scripted().messageBoxes);
        setMenuPresenter(&scripted().menus);
        setColourPresenter(&scripted().colours);
        setFileDialogPresenter(&scripted().files);
        setModalRunner(&scripted().modal);
        kf::shell::setLaunchRecorder([](const std::vector<std::string>& argv) { scripted().launches.push_back(argv); });
        checkWindowsAsTheyAreShown();
        ::testing::UnitTest::GetInstance()->listeners().Append(new ResetAfterEachTest);
    }
    void TearDown() override
    {
        setMessageBoxPresenter(nullptr);
        setMenuPresenter(nullptr);
        setColourPresenter(nullptr);
        setFileDialogPresenter(nullptr);
        setModalRunner(nullptr);
        kf::shell::setLaunchRecorder({});
        m_app.reset();
    }

private:
    std::unique_ptr<QApplication> m_app;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new UiTestEnvironment);

} // namespace

} // namespace kf::ui::testing
