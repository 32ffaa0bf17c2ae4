// The link pages' dialog utilities on a real dialog with scripted boxes.
#include "links/framework/LinkDialogUtil.h"

#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Messages.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kf::links;
using namespace kf::ui;
using namespace kf::ui::testing;

namespace {

// The id ties the edit field in the template to the field that CheckIllegalCharacters is told to
// put its balloon on.
constexpr int kLocation = 204;
constexpr std::string_view kForbidden = "*?\"<>|";

class LocationDialog : public Dialog {
public:
    LocationDialog() : Dialog(makeTemplate()) {}

private:
    // Static because it runs as the argument of the base class constructor, before the dialog
    // object itself exists.
    static DialogTemplate makeTemplate()
    {
        DialogTemplate t;
        t.id = 108;
        t.caption = "Storage";
        t.cx = 200;
        t.cy = 60;
        t.style = kCaption;
        t.controls = {{kLocation, ControlKind::Edit, "", {7, 7, 180, 12}, kTabStop | kBorder}};
        return t;
    }
};

class LinkDialogUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dialog.create());
        dialog.window().show(SW_SHOW);
        // Handles the events that creating and showing the window have queued, so that each test
        // starts with a settled dialog.
        processEvents();
    }
    // Declared before the dialog and therefore destroyed after it, so the folders outlast the
    // window.
    kf::testing::TempRoot root;
    LocationDialog dialog;
};

TEST_F(LinkDialogUtilTest, IllegalCharactersShowTheMessageAsABalloonWithoutTitle)
{
    Edit& field = dialog.edit(kLocation);
    struct Row {
        const char* text;
        bool passes;
    } rows[] = {{"/srv/scans/2026", true}, {"", true}, {"/srv/sc*ans", false}, {"a|b", false}, {"say \"hi\"", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // A balloon left from the row before would still count as shown, so it is taken down
        // first.
        field.hideBalloonTip();
        // The text comes in as an argument and the field itself is never filled; it only carries
        // the balloon. An empty text holds no forbidden character and passes.
        EXPECT_EQ(CheckIllegalCharacters(dialog, row.text, kForbidden, kLocation, "No * here", "Error"), row.passes);
        EXPECT_EQ(field.isBalloonTipShown(), !row.passes);
        if (!row.passes) {
            EXPECT_EQ(field.balloonTipText(), "No * here") << "the message alone; the title is not shown";
        }
    }
}

TEST_F(LinkDialogUtilTest, ConfirmCreateFolderAsksOnlyForAMissingFolderAndMakesItsParents)
{
    const fs::path existing = root.path() / "scans";
    fs::create_directories(existing);
    EXPECT_TRUE(ConfirmCreateFolder(existing.string(), "Create \"%s\"?", "Missing"));
    EXPECT_TRUE(scripted().messageBoxes.shown().empty()) << "an existing folder is not asked about";

    const fs::path deep = root.path() / "a" / "b" / "c";
    // Answers are scripted before the call, because the box is answered while ConfirmCreateFolder
    // is still running.
    scripted().messageBoxes.answer(IDNO);
    // Starts as an error on purpose: only if the function clears it does the check after the No
    // succeed.
    std::error_code failure = std::make_error_code(std::errc::io_error);
    EXPECT_FALSE(ConfirmCreateFolder(deep.string(), "Create \"%s\"?", "Missing", &failure));
    EXPECT_FALSE(fs::exists(deep));
    EXPECT_FALSE(failure) << "No is no failure of the system";

    scripted().messageBoxes.answer(IDYES);
    EXPECT_TRUE(ConfirmCreateFolder(deep.string(), "Create \"%s\"?", "Missing", &failure));
    // Neither "a" nor "b" existed, so one Yes covers the parents as well.
    EXPECT_TRUE(fs::is_directory(deep));
    // The list grows over the whole test: one box for the No and one for the Yes, with none for
    // the existing folder. The last entry is therefore the one answered Yes.
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 2u);
    const MessageBoxRequest& asked = scripted().messageBoxes.shown().back();
    EXPECT_EQ(asked.text, "Create \"" + deep.string() + "\"?");
    EXPECT_EQ(asked.caption, "Missing");
    // The mask leaves only the bits for the buttons, so an icon in the style would not disturb the
    // comparison.
    EXPECT_EQ(asked.style & MB_TYPEMASK, MB_YESNO);
    EXPECT_FALSE(asked.owner.isWindow()) << "the box has no owner";
}

TEST_F(LinkDialogUtilTest, ConfirmCreateFolderTellsWhyTheSystemRefusedTheFolder)
{
    const fs::path locked = root.path() / "locked";
    fs::create_directories(locked);
    // Without the write right the folder can be entered and listed, but nothing can be created in
    // it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    struct Row {
        const char* why;
        std::string folder;
        std::errc reason;
        bool needsNonRoot;
    };
    // Each folder is missing, so the question is asked and answered Yes, and the failure comes
    // from creating it. A name of 300 characters is over the 255 bytes that common file systems
    // allow, and "file" is a regular file, so nothing can lie below it.
    const Row rows[] = {
        {"a name longer than the system takes", (root.path() / std::string(300, 'n')).string(), std::errc::filename_too_long, false},
        {"a folder the user may not write into", (locked / "new").string(), std::errc::permission_denied, true},
        {"a file where the parent should be", (root.path() / "file" / "new").string(), std::errc::not_a_directory, false},
    };
    { std::ofstream(root.path() / "file") << "x"; }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        if (row.needsNonRoot && ::geteuid() == 0) continue; // root writes anywhere
        // Scripted after the skip for root, so that a row left out leaves no unused answer behind
        // for the next one.
        scripted().messageBoxes.answer(IDYES);
        std::error_code failure;
        EXPECT_FALSE(ConfirmCreateFolder(row.folder, "Create %s?", "Missing", &failure));
        // The code is what tells a refusal by the system from a No, as both return false. Two
        // error codes are equal only if their categories match too, so the reason has to come in
        // the generic category.
        EXPECT_EQ(failure, std::make_error_code(row.reason));
    }
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(LinkDialogUtilTest, AFormatWithOtherConversionsAsksWithTheFolderAlone)
{
    const fs::path folder = root.path() / "new";
    scripted().messageBoxes.answer(IDNO);
    // In the printf family "%n" writes through a pointer argument, so such a format must not be
    // passed on. The box then shows the bare folder instead of the caller's sentence.
    EXPECT_FALSE(ConfirmCreateFolder(folder.string(), "Create %s in %n?", "Missing"));
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
    EXPECT_EQ(scripted().messageBoxes.shown().front().text, folder.string());
}

TEST(JoinFolderPath, KeepsAbsolutePathsAndPutsOthersBelowTheHomeFolderNeverTheWorkingFolder)
{
    kf::testing::TempRoot root;
    const std::string home = kf::core::folderPath(kf::core::Folder::Home).string();
    // Moves the working folder away from the home folder, so that a path joined to the wrong one
    // of them gives a different result.
    ASSERT_EQ(::chdir(root.path().c_str()), 0);
    struct Row {
        const char* typed;
        std::string joined;
    } rows[] = {
        {"/srv/scans", "/srv/scans"},
        {"Scans/Archive", home + "/Scans/Archive"},
        {"~/Scans", home + "/~/Scans"},
        {"./here", home + "/./here"},
        {"", ""},
    };
    // "~" and "." are kept as typed, neither expanded nor resolved, so "~/Scans" lands in a folder
    // really named "~". An empty text stays empty and does not turn into the home folder.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(JoinFolderPath(row.typed), row.joined);
    }
}

} // namespace
