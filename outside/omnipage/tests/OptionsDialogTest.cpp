// The OmniPage stand-in's options dialog on the offscreen application, over the OCR SDK stand-in's real
// language settings: its layout with and without the engine's refusal, and what OK and Cancel leave in the
// engine.
#include "interfaces/RecApi.h"
#include "outside/omnipage/OptionsDialog.h"
#include "outside/omnipage/StandInDocument.h"
#include "outside/omnipage/testing/SecondLanguage.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Messages.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kf::omnipage::OptionsDialog;
using kf::omnipage::StandInDocument;
namespace ui = kf::ui::testing;

// Both tests expect English as the engine's language when they start, so a test that changes it
// has to put it back.
class OmniPageOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sets TESSDATA_PREFIX, and therefore runs before the engine is asked for.
        kf::omnipage::testing::installGermanAsEnglish(m_root.path() / "tessdata");
        ASSERT_TRUE(StandInDocument::isEngineReady()) << "the OCR SDK stand-in is staged";
    }

    // Reads the names and the selection at the time of the call, so a dialog made after a change
    // is handed the engine's present language.
    static OptionsDialog dialog()
    {
        return OptionsDialog({StandInDocument::languageNames(), StandInDocument::firstSelectedLanguage(),
                              &StandInDocument::selectOnlyLanguage});
    }
    // Asks the engine, not the dialog, so it shows what really took effect. A negative index means
    // no selection and gives an empty string; cast to size_t it would make at() throw.
    static std::string firstLanguage()
    {
        const int first = StandInDocument::firstSelectedLanguage();
        return first < 0 ? "" : StandInDocument::languageNames().at(static_cast<std::size_t>(first));
    }

    kf::testing::TempRoot m_root;
};

// Uses create() instead of doModal(), which leaves the test in control between clicks: it can
// measure the layout before and after the refusal, and destroys the window itself at the end.
TEST_F(OmniPageOptions, ListsTheEnginesLanguagesAndShowsARefusalWithinItsLayout)
{
    OptionsDialog options = dialog();
    ASSERT_TRUE(options.create());
    options.window().show(kf::ui::SW_SHOW);
    auto& languages = options.comboBox(kf::omnipage::IDC_LANGUAGE);
    EXPECT_EQ(languages.getCount(), REC_LANGUAGE_COUNT);
    EXPECT_EQ(languages.getLBText(languages.getCurSel()), "English") << "the engine's default";
    EXPECT_EQ(ui::layoutProblems(options.window()), std::vector<std::string>{});
    ui::saveScreenshot(options.window(), "omnipage-options");

    // French has no recognition data here: the engine's reason shows and the dialog stays.
    ui::selectItem(languages, languages.findStringExact(-1, "French"));
    options.button(kf::ui::IDOK).click();
    ASSERT_TRUE(options.isWindow());
    const std::string refusal = options.staticControl(kf::omnipage::IDC_REFUSAL).text();
    EXPECT_NE(refusal.find("not installed"), std::string::npos) << refusal;
    EXPECT_EQ(ui::layoutProblems(options.window()), std::vector<std::string>{});
    ui::saveScreenshot(options.window(), "omnipage-options-refused");
    // The refused choice has not replaced the engine's language, although the combo box was moved
    // to French.
    EXPECT_EQ(firstLanguage(), "English");
    options.destroyWindow();
}

TEST_F(OmniPageOptions, OkSelectsAChangedLanguageOnlyWhenTheEngineTakesItAndCancelChangesNothing)
{
    struct Case {
        const char* why;
        const char* pick;
        bool ok;
        int result;
        const char* engineLanguage;
    };
    // The cases build on each other and their order matters: the second leaves German in the
    // engine, which is why the refused French in the third still expects German, and the last
    // restores English.
    const Case cases[] = {
        {"Cancel after picking German", "German", false, kf::ui::IDCANCEL, "English"},
        {"OK with German, installed", "German", true, kf::ui::IDOK, "German"},
        {"OK with French, refused: the user then cancels", "French", true, kf::ui::IDCANCEL, "German"},
        {"OK with English again", "English", true, kf::ui::IDOK, "English"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Queued before doModal(), which runs it in place of a user. It captures the case by
        // reference, which holds because the dialog ends within the same round of the loop.
        ui::scripted().modal.onNextRun([&](kf::ui::ModalSession& session) {
            auto& languages = session.dialog()->comboBox(kf::omnipage::IDC_LANGUAGE);
            ui::selectItem(languages, languages.findStringExact(-1, c.pick));
            session.dialog()->button(c.ok ? kf::ui::IDOK : kf::ui::IDCANCEL).click();
            // After the refused French the session is still open, and this click ends it; that is
            // why the case expects IDCANCEL although OK was clicked first.
            if (!session.isEnded()) session.dialog()->button(kf::ui::IDCANCEL).click();
        });
        OptionsDialog options = dialog();
        EXPECT_EQ(options.doModal(), c.result);
        EXPECT_EQ(firstLanguage(), c.engineLanguage);
    }
}

} // namespace
