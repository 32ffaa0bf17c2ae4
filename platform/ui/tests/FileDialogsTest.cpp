// The folder chooser and the open and save dialogs: the rules they apply before the user may finish,
// through the scripted presenter and through Qt's own dialog.
#include "platform/ui/FileDialogs.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;

namespace {

// Runs the open, save and folder choosers against choices and box answers queued beforehand in the
// shared scripted() presenters, and the folder chooser once more through a real QFileDialog that a
// timer operates. A test queues the user's moves first, makes the blocking call, and then compares
// the result with what the presenters recorded as shown and refused. The fixture supplies an
// existing file, a free name beside it and a name in a folder that is not created, all below one
// temporary root. The presenters outlive a single call, so leftovers must be reset and a replaced
// presenter put back.
class FileDialogsTest : public ::testing::Test {
protected:
    FileDialogsTest()
    {
        // The folder has to come first, since an ofstream creates no directories. The stream is a
        // temporary, closed at the end of its statement, so the file is on disk before a test body
        // runs.
        fs::create_directories(folder());
        std::ofstream(existing()) << "x";
    }
    fs::path folder() const { return root.path() / "docs"; }
    std::string existing() const { return (folder() / "words.dic").string(); }
    std::string missing() const { return (folder() / "new.dic").string(); }
    // Neither the file nor its parent exists, whereas missing() lacks only the file; the two
    // together tell the path rules from the file rules.
    std::string noFolder() const { return (root.path() / "nowhere" / "new.dic").string(); }

    kf::testing::TempRoot root;
};

TEST_F(FileDialogsTest, OpenAndSaveApplyTheirFlagsAndPromptsBeforeTheUserMayFinish)
{
    // One case: what the user picks under which flags, and whether the dialog may end with it.
    struct Row {
        const char* why;
        FileDialogKind kind;
        unsigned flags;
        std::string path;
        std::vector<int> boxAnswers; // the boxes the rules show, answered in turn
        // False means the pick is refused; the loop then queues a cancel so that the dialog can
        // end.
        bool finishes;
    };
    // Where create prompt and must-exist are both set, the prompt decides: IDYES finishes with a
    // name that does not exist. The last row is refused without any box, so its answer list is
    // empty although it does not finish.
    const std::vector<Row> rows = {
        {"open, no flags: any name", FileDialogKind::Open, 0, missing(), {}, true},
        {"open a file that must exist, it does", FileDialogKind::Open, OFN_FILEMUSTEXIST, existing(), {}, true},
        {"open a file that must exist, it does not: a box, refused", FileDialogKind::Open, OFN_FILEMUSTEXIST, missing(), {IDOK}, false},
        {"open a missing name with create prompt, Yes", FileDialogKind::Open, OFN_CREATEPROMPT | OFN_FILEMUSTEXIST, missing(), {IDYES}, true},
        {"open a missing name with create prompt, No", FileDialogKind::Open, OFN_CREATEPROMPT, missing(), {IDNO}, false},
        {"create prompt in a folder that does not exist: refused before asking", FileDialogKind::Open, OFN_CREATEPROMPT, noFolder(), {IDOK}, false},
        {"open with path must exist in a missing folder", FileDialogKind::Open, OFN_PATHMUSTEXIST, noFolder(), {IDOK}, false},
        {"save over an existing file, Yes", FileDialogKind::Save, OFN_OVERWRITEPROMPT, existing(), {IDYES}, true},
        {"save over an existing file, No", FileDialogKind::Save, OFN_OVERWRITEPROMPT, existing(), {IDNO}, false},
        {"save over an existing file without the prompt", FileDialogKind::Save, 0, existing(), {}, true},
        {"save a new name", FileDialogKind::Save, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, missing(), {}, true},
        {"save into a missing folder with path must exist", FileDialogKind::Save, OFN_PATHMUSTEXIST, noFolder(), {IDOK}, false},
        {"a folder is no file to open", FileDialogKind::Open, 0, folder().string(), {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Both presenters keep queues and records across rows; without the reset the counts
        // checked below would include earlier rows.
        scripted().messageBoxes.reset();
        scripted().files.reset();
        for (int answer : row.boxAnswers) scripted().messageBoxes.answer(answer);
        scripted().files.choose(row.path);
        // A refusal leaves the dialog open for another pick. The queued cancel is that next move,
        // and it makes the call return no value.
        if (!row.finishes) scripted().files.cancel();
        FileDialogRequest request;
        request.title = "Dictionary";
        request.flags = row.flags;
        request.filters = {{"Dictionaries", "*.dic;*.txt"}, {"All files", "*.*"}};
        const auto chosen = row.kind == FileDialogKind::Open ? getOpenFileName(request) : getSaveFileName(request);
        EXPECT_EQ(chosen.has_value(), row.finishes);
        if (row.finishes) {
            EXPECT_EQ(*chosen, row.path);
        }
        EXPECT_EQ(scripted().files.refused().size(), row.finishes ? 0u : 1u);
        // Comparing counts catches a box too many as well as one too few: create prompt in a
        // missing folder must show one box, not a refusal followed by the question.
        EXPECT_EQ(scripted().messageBoxes.shown().size(), row.boxAnswers.size());
        EXPECT_TRUE(scripted().messageBoxes.allAnswered());
        // Fatal on failure, because front() on an empty list is undefined.
        ASSERT_EQ(scripted().files.shown().size(), 1u);
        EXPECT_EQ(scripted().files.shown().front().kind, row.kind);
    }
}

TEST_F(FileDialogsTest, SaveAddsTheDefaultExtensionToANameWithoutOne)
{
    FileDialogRequest request;
    // Given without a dot; the dialog supplies it, so "report" becomes "report.txt".
    request.defaultExtension = "txt";
    scripted().files.choose((folder() / "report").string());
    EXPECT_EQ(getSaveFileName(request), (folder() / "report.txt").string());
    // A name that already has an extension keeps it: no "report.csv.txt".
    scripted().files.choose((folder() / "report.csv").string());
    EXPECT_EQ(getSaveFileName(request), (folder() / "report.csv").string());
}

TEST_F(FileDialogsTest, TheFolderChooserTakesOnlyFoldersItsTestAccepts)
{
    const fs::path refused = root.path() / "disc";
    fs::create_directories(refused);
    // Turns down the one folder "disc" and nothing else. It would accept the file existing(), so
    // the refusal of that file below has to come from the chooser's own folder rule.
    const auto accept = [&](const std::string& path) { return fs::path(path) != refused; };
    scripted().files.choose(refused.string());
    scripted().files.choose(existing());
    scripted().files.choose(folder().string());
    // A single call works through all three queued picks: two are refused, the third is returned.
    EXPECT_EQ(chooseFolder(Window(), "Storage location", root.path().string(), accept), folder().string());
    EXPECT_EQ(scripted().files.refused(), (std::vector<std::string>{refused.string(), existing()}))
        << "the refused folder and a file are passed over; the user picks again";
    ASSERT_EQ(scripted().files.shown().size(), 1u);
    EXPECT_EQ(scripted().files.shown().front().kind, FileDialogKind::Folder);
    EXPECT_EQ(scripted().files.shown().front().start, root.path().string());

    scripted().files.cancel();
    // An empty start folder is allowed, and cancelling gives nullopt rather than an empty string.
    EXPECT_EQ(chooseFolder(Window(), "Storage location", "", accept), std::nullopt);
}

// Qt's own dialog: its OK button follows the folder test, and it ends with the folder the user chose.
TEST_F(FileDialogsTest, TheRealFolderChooserDisablesOkWhileTheTestFails)
{
    const fs::path refused = root.path() / "disc";
    fs::create_directories(refused);
    // With no presenter set, chooseFolder falls back to Qt's dialog, which the timer below looks
    // for.
    setFileDialogPresenter(nullptr);
    // A destructor puts the scripted presenter back even when an ASSERT returns early from the
    // test.
    struct Restore {
        ~Restore() { setFileDialogPresenter(&scripted().files); }
    } restore;
    // Both flags start at the value the test rejects, so a dialog that was never driven cannot
    // pass.
    bool okWhileRefused = true;
    bool okWhileAccepted = false;
    bool driven = false;
    // Drives the dialog once it is shown; whatever goes wrong, the dialog is ended so the test goes on.
    QTimer poll;
    poll.setInterval(20);
    // chooseFolder blocks this thread, so the timer fires from within the dialog's own event loop.
    // The locals captured by reference are still alive then, as the test function has not
    // returned.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
        if (!dialog) return;
        // Stopped before any processEvents below, which would otherwise let the timer fire again
        // and enter this handler a second time.
        poll.stop();
        QAbstractButton* ok = nullptr;
        // Found by role, not by caption, so the button's wording and language do not matter.
        if (auto* box = dialog->findChild<QDialogButtonBox*>())
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) ok = b;
        // The object name Qt gives the name field of its own, non-native dialog.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!ok || !name) {
            dialog->reject();
            return;
        }
        name->setText(QString::fromStdString(refused.string())); // typed by the user
        // Gives the dialog time to react to the new text before the button's state is read.
        processEvents(std::chrono::milliseconds(50));
        okWhileRefused = ok->isEnabled();
        // QFileDialog declares accept() protected, so it is called by name through the
        // meta-object.
        QMetaObject::invokeMethod(dialog, "accept"); // Return in the name field: refused, the dialog stays open
        name->setText(QString::fromStdString(folder().string()));
        processEvents(std::chrono::milliseconds(50));
        okWhileAccepted = ok->isEnabled();
        driven = true;
        ok->click();
        // If the click did not close the dialog, rejecting it keeps chooseFolder from blocking for
        // ever.
        if (dialog->isVisible()) dialog->reject();
    });
    poll.start();
    const auto chosen = chooseFolder(Window(), "Storage location", root.path().string(),
                                     [&](const std::string& path) { return fs::path(path) != refused; });
    // Checked first: the two button states mean nothing unless the handler ran to its end.
    ASSERT_TRUE(driven);
    EXPECT_FALSE(okWhileRefused);
    EXPECT_TRUE(okWhileAccepted);
    EXPECT_EQ(chosen, folder().string());
}

} // namespace
