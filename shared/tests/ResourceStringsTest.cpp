/*
 * Checks texts looked up by number in a module's string table and the message boxes built from
 * them. A table is written to disk and its module selected before the first lookup. Scripted
 * answers stand in for the user, each queued before the box that consumes it, and the recorded
 * boxes are then compared with the table's texts.
 */
#include "shared/ResourceMessageBox.h"
#include "shared/ResourceStrings.h"

#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/testing/ScriptedPresenters.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kf::shared;

namespace {

// A string table of its own for this process, in the installation's string folder, removed afterwards.
class ModuleTable {
public:
    explicit ModuleTable(std::string_view lines)
        : m_name("kf-shared-test-" + std::to_string(getpid())),
          m_file(kf::core::folderPath(kf::core::Folder::InstallData) / "strings" / (m_name + ".strings"))
    {
        kf::testing::writeTestFile(m_file, lines);
        SetResourceModule(m_name);
    }
    ~ModuleTable()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove(m_file, ec);
    }

private:
    // Must stay declared before m_file, whose initialiser uses the name.
    std::string m_name;
    std::filesystem::path m_file;
};

TEST(ResourceStrings, LoadsTheModulesTextsCutToTheBufferAndNullForMissingIds)
{
    kf::testing::TempRoot root;
    // A plain cut at 259 bytes would keep C3 without its A9, so the loader has to step back to
    // 258.
    const std::string longText = std::string(258, 'a') + "\xC3\xA9" + "tail"; // the 259th byte starts a 2-byte character
    ModuleTable table("315\tDo you want to save the changes made to this configuration?\n316\tButton Configuration\n400\t" + longText + "\n");
    EXPECT_EQ(LoadResourceString(316), "Button Configuration");
    EXPECT_EQ(LoadResourceString(4711), "NULL");
    EXPECT_EQ(LoadResourceString(400), std::string(258, 'a')) << "at most 259 bytes, never half a character";

    kf::ui::testing::scripted().messageBoxes.answer(kf::ui::IDNO);
    EXPECT_EQ(ShowResourceMessageBox({}, 315, 316, kf::ui::MB_YESNO), kf::ui::IDNO);
    kf::ui::testing::scripted().messageBoxes.answer(kf::ui::IDOK);
    EXPECT_EQ(ShowResourceMessageBox({}, 4711, 316, kf::ui::MB_OK), kf::ui::IDOK);
    const auto& shown = kf::ui::testing::scripted().messageBoxes.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Do you want to save the changes made to this configuration?");
    EXPECT_EQ(shown[0].caption, "Button Configuration");
    EXPECT_EQ(shown[0].style, kf::ui::MB_YESNO);
    EXPECT_EQ(shown[1].text, "NULL");
}

} // namespace
