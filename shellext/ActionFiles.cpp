#include "shellext/ActionFiles.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"

namespace kf::shellext {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDolphin = "kio/servicemenus/keyfold4-folderverb.desktop";
constexpr const char* kCajaMenu = "file-manager/actions/keyfold4-folderverb.desktop";
constexpr const char* kCajaActions[] = {"file-manager/actions/keyfold4-folderverb-all.desktop",
                                        "file-manager/actions/keyfold4-folderverb-new.desktop",
                                        "file-manager/actions/keyfold4-folderverb-button.desktop"};
constexpr const char* kNemoActions[] = {"nemo/actions/keyfold4-folderverb-all.nemo_action",
                                        "nemo/actions/keyfold4-folderverb-new.nemo_action",
                                        "nemo/actions/keyfold4-folderverb-button.nemo_action"};
constexpr const char* kActionIds[] = {"keyfold4-folderverb-all", "keyfold4-folderverb-new", "keyfold4-folderverb-button"};

struct Choice {
    const std::string& text;
    std::string arguments;  // after the program
};

void write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    kf::core::writeFileAtomically(file, text);
}

} // namespace

std::string desktopExecArgument(std::string_view argument)
{
    // First the quoting of the Exec value, then the escapes of a string in the key file.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string stored;
    for (const char c : quoted) {
        if (c == '\\') stored += "\\\\";
        else if (c == '%') stored += "%%";
        else stored += c;
    }
    return stored;
}

fs::path actionShareFolder()
{
    const fs::path root = kf::core::keyfoldRoot();
    if (!root.empty()) return root / "share";
    return kf::core::installPrefix() / "share";
}

std::vector<fs::path> actionFiles()
{
    std::vector<fs::path> files{kDolphin, kCajaMenu};
    for (const char* file : kCajaActions) files.emplace_back(file);
    for (const char* file : kNemoActions) files.emplace_back(file);
    return files;
}

void writeActionFiles(const fs::path& share, const fs::path& program, const ActionTexts& texts)
{
    const std::string exec = desktopExecArgument(program.string());
    const Choice choices[] = {{texts.forAll, "--command 1 %F"}, {texts.forNew, "--command 2 %F"}, {texts.forButton, "--buttons %F"}};

    // Dolphin: one service menu with a submenu of three actions.
    std::string dolphin = "[Desktop Entry]\nType=Service\nServiceTypes=KonqPopupMenu/Plugin\nMimeType=inode/directory;\n"
                          "X-KDE-Submenu=" + texts.menu + "\nActions=all;new;button;\n";
    const char* dolphinIds[] = {"all", "new", "button"};
    for (std::size_t i = 0; i < 3; ++i)
        dolphin += std::string("\n[Desktop Action ") + dolphinIds[i] + "]\nName=" + choices[i].text + "\nExec=" + exec + " " +
                   choices[i].arguments + "\n";
    write(share / kDolphin, dolphin);
    // KDE runs a service menu outside its own folders only when the file is executable.
    fs::permissions(share / kDolphin, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);

    // Caja (FileManager-Actions): a menu naming three actions.
    write(share / kCajaMenu, "[Desktop Entry]\nType=Menu\nName=" + texts.menu + "\nItemsList=" + kActionIds[0] + ";" +
                                 kActionIds[1] + ";" + kActionIds[2] + ";\n");
    for (std::size_t i = 0; i < 3; ++i)
        write(share / kCajaActions[i], "[Desktop Entry]\nType=Action\nName=" + choices[i].text +
                                           "\nProfiles=folder;\n\n[X-Action-Profile folder]\nMimeTypes=inode/directory;\nExec=" +
                                           exec + " " + choices[i].arguments + "\n");

    // Nemo: three actions on one selected folder; the paths are passed in double quotes.
    for (std::size_t i = 0; i < 3; ++i)
        write(share / kNemoActions[i], "[Nemo Action]\nName=" + texts.menu + ": " + choices[i].text + "\nComment=" +
                                           choices[i].text + "\nExec=" + exec + " " + choices[i].arguments +
                                           "\nSelection=s\nExtensions=dir;\nQuote=double\n");
}

void removeActionFiles(const fs::path& share)
{
    for (const auto& file : actionFiles()) {
        std::error_code error;
        fs::remove(share / file, error);
    }
}

} // namespace kf::shellext
