// Message boxes, menus and the colour chooser: answered by script in tests, and the real windows behind
// the defaults.
#include "platform/ui/ColourChooser.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/tests/DemoDialog.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kf::ui;
using namespace kf::ui::testing;

namespace {

// Checks each presenter twice where it can: with a scripted answer, and with the real Qt window
// driven by a queued timer. Scripted tests queue an answer, make the call, then read what was
// recorded as shown. Real-window tests clear the presenter with a null pointer and must set the
// scripted one again afterwards, because that setting is shared by the tests. This template serves
// two menu tests: its single top entry holds four items, among them a grayed one, a separator and
// a submenu with a checked option.
const MenuTemplate kFormatMenu{201, {{0, "Popup", 0, {
    {0x8001, "&Properties", 0, {}},
    {0x8002, "&Launch Client", MF_GRAYED, {}},
    {0, "", MF_SEPARATOR, {}},
    {0x8003, "Options", 0, {{0x8004, "Checked option", MF_CHECKED, {}}}},
}}}};

TEST(MessageBoxes, AnswerByScriptWithTheTextsAndStyleShown)
{
    kf::testing::TempRoot root;
    // The answer has to be queued before the box is asked for, since the call returns it at once.
    scripted().messageBoxes.answer(IDRETRY);
    EXPECT_EQ(messageBox({}, "The current configuration is Locked.", "Scan Configuration is locked.", MB_RETRYCANCEL | MB_ICONEXCLAMATION),
              IDRETRY);
    scripted().messageBoxes.answer(IDOK);
    EXPECT_EQ(messageBox({}, "Done", "", MB_OK), IDOK);
    // Both boxes are recorded in call order, so index 0 is the retry box and index 1 the plain
    // one.
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 2u);
    EXPECT_EQ(scripted().messageBoxes.shown()[0].style, MB_RETRYCANCEL | MB_ICONEXCLAMATION);
    EXPECT_EQ(scripted().messageBoxes.shown()[1].caption, "Error") << "an empty caption reads Error";
    EXPECT_TRUE(scripted().messageBoxes.allAnswered());
}

TEST(MessageBoxes, StylesOfferTheirButtonSets)
{
    // An escape value of 0 means that Escape has no answer. This holds for the two sets without a
    // Cancel button, except that a lone OK button also answers Escape.
    struct Case {
        unsigned style;
        std::vector<int> answers;
        int escape;
    };
    // Some rows add an icon flag, which must not change the button set read from the style.
    const Case cases[] = {
        {MB_OK, {IDOK}, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDCANCEL},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, 0},
        {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, 0},
        {MB_RETRYCANCEL | MB_ICONHAND, {IDRETRY, IDCANCEL}, IDCANCEL},
        {MB_CANCELTRYCONTINUE | MB_ICONHAND, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(messageBoxAnswers(c.style), c.answers);
        EXPECT_EQ(messageBoxEscapeAnswer(c.style), c.escape);
    }
}

TEST(MessageBoxes, TheRealBoxShowsTheButtonsAndAnswersTheOnePressed)
{
    setMessageBoxPresenter(nullptr); // the real QMessageBox
    std::vector<QString> buttons;
    // The real box runs its own event loop inside messageBox, so the press is queued first and
    // fires once that loop is running.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // The mnemonic ampersand is removed, so that the texts compare the same whether or not the
        // style adds one.
        for (QAbstractButton* b : box->buttons()) buttons.push_back(b->text().remove(QLatin1Char('&')));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Button Configuration"));
        // Pressing No ends the box's loop and lets messageBox return with IDNO.
        box->button(QMessageBox::No)->click();
    });
    const int answer = messageBox({}, "Do you want to save the changes made to this configuration?", "Button Configuration", MB_YESNO);
    // The scripted presenter goes back before the checks, so a failed one cannot leave later tests
    // with a real box.
    setMessageBoxPresenter(&scripted().messageBoxes);
    EXPECT_EQ(answer, IDNO);
    // Sorting makes the comparison independent of the order in which the box lists its buttons.
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<QString>{QStringLiteral("No"), QStringLiteral("Yes")}));
}

TEST(MessageBoxes, TheRealCancelTryContinueBoxAnswersEachButtonAndEscapeCancels)
{
    setMessageBoxPresenter(nullptr);
    struct Case {
        const char* why;
        const char* press; // a button's text, or nothing for Escape
        int answer;
    };
    const Case cases[] = {
        {"Try Again", "Try Again", IDTRYAGAIN},
        {"Continue", "Continue", IDCONTINUE},
        {"Escape closes the box as Cancel", nullptr, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<QString> buttons;
        // Each case queues its own timer. Capturing the case and the list by reference is sound,
        // because messageBox returns only after the timer has closed the box.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* b : box->buttons()) buttons.push_back(b->text().remove(QLatin1Char('&')));
            if (!c.press) {
                // A real key press goes through the box's own Escape handling, which has to come
                // out as the Cancel answer.
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* b : box->buttons())
                if (b->text().remove(QLatin1Char('&')) == QLatin1String(c.press)) b->click();
        });
        EXPECT_EQ(messageBox({}, "A problem has occurred while scanning a document.", "Desk Scanner", MB_CANCELTRYCONTINUE | MB_ICONSTOP),
                  c.answer);
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, (std::vector<QString>{QStringLiteral("Cancel"), QStringLiteral("Continue"), QStringLiteral("Try Again")}));
    }
    setMessageBoxPresenter(&scripted().messageBoxes);
}

TEST(Menus, ChangeAndAnswerByScriptPostingTheCommandUnlessAskedToReturnIt)
{
    kf::testing::TempRoot root;
    demo::DemoDialog owner;
    ASSERT_TRUE(owner.create());
    Menu menu(kFormatMenu);
    // The outer menu has one entry, so the four items under test are in its submenu at position 0.
    Menu popup = menu.subMenu(0);
    ASSERT_FALSE(popup.isNull());
    EXPECT_EQ(popup.itemCount(), 4);
    // The call returns the state before the change. The template checks 0x8004, so unchecking it
    // returns MF_CHECKED, although the item sits one level down in Options.
    EXPECT_EQ(popup.checkItem(0x8004, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED) << "by command reaches into submenus";
    // Here too the old state comes back: grayed in the template, enabled from now on, which lets
    // the script choose it below.
    EXPECT_EQ(popup.enableItem(0x8002, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(popup.checkItem(0x9999, MF_CHECKED), kNoMenuItem);
    // The separator is at position 2. Its id is 0, so it is removed by position rather than by
    // command.
    EXPECT_TRUE(popup.removeItem(2, MF_BYPOSITION));
    EXPECT_EQ(popup.itemCount(), 3);

    scripted().menus.choose(0x8002);
    EXPECT_EQ(trackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, {10, 20}, owner.window()), 0x8002);
    // Posted messages are delivered here, so the empty list that follows proves that none was
    // waiting.
    processEvents();
    EXPECT_TRUE(owner.reports.empty()) << "TPM_RETURNCMD posts nothing";

    scripted().menus.choose(0x8001);
    // Without TPM_RETURNCMD the result is 1 for success, not the chosen id, which reaches the
    // owner as a WM_COMMAND.
    EXPECT_EQ(trackPopupMenu(popup, TPM_LEFTALIGN, {10, 20}, owner.window()), 1);
    ASSERT_TRUE(owner.reports.empty()) << "the command is posted, not sent";
    processEvents();
    ASSERT_EQ(owner.reports.size(), 1u);
    EXPECT_EQ(owner.reports[0].message, WM_COMMAND);
    EXPECT_EQ(owner.reports[0].id, 0x8001);

    // Choosing 0 stands for closing the menu without a choice.
    scripted().menus.choose(0);
    EXPECT_EQ(trackPopupMenu(popup, 0, {10, 20}, owner.window()), 0) << "a dismissed menu chooses nothing";
    EXPECT_EQ(scripted().menus.shown().back().screenPoint, (Point{10, 20}));
}

TEST(Menus, BuiltInCodeWithInsertionsAndSharedSubmenus)
{
    Menu top = Menu::createPopup();
    ASSERT_FALSE(top.isNull()) << "an empty popup menu is a menu";
    EXPECT_EQ(top.itemCount(), 0);
    EXPECT_FALSE(Menu().insertItem(0, 0, 1, "x")) << "a null menu takes no item";

    Menu sub = Menu::createPopup();
    EXPECT_TRUE(top.appendItem(0, 10, "Last"));
    // Inserting at 0 pushes Last to position 1, and the next insertion at 1 pushes it to 2.
    // Position 99 lies past the three items, so that one lands at 3.
    EXPECT_TRUE(top.insertItem(0, MF_SEPARATOR, 0, ""));
    EXPECT_TRUE(top.insertItem(1, 0, 11, "Opens", sub));
    EXPECT_TRUE(top.insertItem(99, MF_GRAYED, 12, "Past the end appends"));
    ASSERT_EQ(top.itemCount(), 4);
    EXPECT_EQ(top.itemState(0, MF_BYPOSITION), MF_SEPARATOR);
    EXPECT_EQ(top.itemState(1, MF_BYPOSITION), MF_POPUP);
    EXPECT_EQ(top.itemText(2, MF_BYPOSITION), "Last");
    EXPECT_EQ(top.itemState(3, MF_BYPOSITION), MF_GRAYED);

    // Items added to the submenu after it was attached are seen through the menu, as with menu handles.
    EXPECT_TRUE(sub.appendItem(0, 20, "Inside"));
    EXPECT_EQ(top.subMenu(1).itemText(0, MF_BYPOSITION), "Inside");
    // Item 20 is found inside the attached submenu, while item 12 is present but grayed and so
    // cannot be chosen.
    EXPECT_TRUE(top.isChoosable(20));
    EXPECT_FALSE(top.isChoosable(12));

    scripted().menus.choose(20);
    EXPECT_EQ(trackPopupMenu(top, TPM_RETURNCMD, {5, 5}, {}), 20);

    // A picture beside an item: by position, or by command inside a submenu; none for a missing item.
    Image picture(16, 16);
    picture.fill(RGB(0, 0, 255));
    // Position 1 is the entry that opens the submenu; item 20 is then reached by its id inside it.
    EXPECT_TRUE(top.setItemImage(1, MF_BYPOSITION, picture));
    EXPECT_TRUE(top.setItemImage(20, MF_BYCOMMAND, picture));
    EXPECT_FALSE(top.setItemImage(21, MF_BYCOMMAND, picture));
    EXPECT_FALSE(top.setItemImage(9, MF_BYPOSITION, picture));
    EXPECT_FALSE(top.items()[1].image.isNull());
    // Reading one pixel back shows that the blue picture itself arrived, not just some image.
    EXPECT_EQ(top.subMenu(1).items()[0].image.pixel(3, 3), RGB(0, 0, 255));
    EXPECT_TRUE(top.items()[2].image.isNull()) << "other items keep none";
}

TEST(Menus, TheRealMenuShowsTheItemsAndAnswersTheChosenOne)
{
    setMenuPresenter(nullptr);
    Menu popup = Menu(kFormatMenu).subMenu(0);
    Image picture(16, 16);
    picture.fill(RGB(0, 128, 0));
    ASSERT_TRUE(popup.setItemImage(0x8001, MF_BYCOMMAND, picture));
    QStringList texts;
    bool grayedDisabled = false;
    QStringList withPictures;
    // The menu blocks in trackPopupMenu, so its inspection and the click are queued beforehand.
    QTimer::singleShot(0, [&] {
        auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(shown, nullptr);
        for (QAction* a : shown->actions()) {
            texts << a->text();
            // Each action carries its command id as data, which finds the item without relying on
            // its text.
            if (a->data().toInt() == 0x8002) grayedDisabled = !a->isEnabled();
            if (!a->icon().isNull()) withPictures << a->text();
        }
        // The click comes in a second pass, after all items are recorded, because choosing an item
        // closes the menu.
        for (QAction* a : shown->actions())
            if (a->data().toInt() == 0x8001) QTest::mouseClick(shown, Qt::LeftButton, Qt::NoModifier, shown->actionGeometry(a).center());
    });
    const int chosen = trackPopupMenu(popup, TPM_RETURNCMD, {40, 40}, {});
    setMenuPresenter(&scripted().menus);
    EXPECT_EQ(chosen, 0x8001);
    EXPECT_TRUE(grayedDisabled);
    EXPECT_EQ(withPictures, QStringList{QStringLiteral("&Properties")}) << "only the item given a picture shows one";
    // The separator counts as an action with an empty text, hence the empty third string.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("&Properties"), QStringLiteral("&Launch Client"), QString(), QStringLiteral("Options")}));
}

TEST(ColourChooser, AnswersByScriptAndKeepsTheColourOnCancel)
{
    std::array<COLORREF, 16> custom{};
    COLORREF colour = RGB(1, 2, 3);
    // The cancelled call must return false and leave the caller's variable alone.
    scripted().colours.cancel();
    EXPECT_FALSE(chooseColor({}, colour, custom, CC_RGBINIT | CC_FULLOPEN));
    EXPECT_EQ(colour, RGB(1, 2, 3));
    scripted().colours.choose(RGB(0, 0, 255));
    EXPECT_TRUE(chooseColor({}, colour, custom, CC_RGBINIT));
    EXPECT_EQ(colour, RGB(0, 0, 255));
    // Both runs started from the same colour: the first changed nothing, and the second wrote blue
    // only after it had been shown.
    EXPECT_EQ(scripted().colours.initialColours(), (std::vector<COLORREF>{RGB(1, 2, 3), RGB(1, 2, 3)}));
}

} // namespace
