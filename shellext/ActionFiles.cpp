/*
 * Writes the files that offer the folder command in Dolphin, Caja, Nemo and Nautilus.
 * writeActionFiles quotes the program path once for the Exec lines, joins it with the three
 * choices and writes the files below share; the Nautilus script gets the unquoted path and makes
 * Python literals of it through pythonString. The choices run in the order all, new, button, and
 * the file arrays, the ids and the choices are matched by index alone, so a reordering has to
 * touch them together. actionFiles lists the same path constants, so a file added to one function
 * has to be added to the other.
 */
#include "shellext/ActionFiles.h"

#include "platform/core/Files.h"

namespace kf::shellext {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDolphin = "kio/servicemenus/keyfold4-folderverb.desktop";
constexpr const char* kCajaMenu = "file-manager/actions/keyfold4-folderverb.desktop";
constexpr const char* kCajaActions[] = {"file-manager/actions/keyfold4-folderverb-all.desktop",
                                        "file-manager/actions/keyfold4-folderverb-new.desktop",
                                        "file-manager/actions/keyfold4-folderverb-button.desktop"};
// These have no menu file beside them as Caja's do; the menu text is put in front of each action's
// name instead.
constexpr const char* kNemoActions[] = {"nemo/actions/keyfold4-folderverb-all.nemo_action",
                                        "nemo/actions/keyfold4-folderverb-new.nemo_action",
                                        "nemo/actions/keyfold4-folderverb-button.nemo_action"};
constexpr const char* kNautilus = "nautilus-python/extensions/keyfold4-folderverb.py";
// These equal the Caja file names without their extension, which is how the ItemsList of the Caja
// menu finds its actions. The Nautilus script repeats them as literals.
constexpr const char* kActionIds[] = {"keyfold4-folderverb-all", "keyfold4-folderverb-new", "keyfold4-folderverb-button"};

struct Choice {
    // A reference into the caller's ActionTexts, so a Choice must not outlive it.
    const std::string& text;
    std::string arguments;  // after the program
};

// The folder has to exist before the file is written, and the atomic write keeps a file manager
// from reading a half-written file.
void write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    kf::core::writeFileAtomically(file, text);
}

} // namespace

// For example, /opt/a$b becomes "/opt/a\$b" in the first pass and "/opt/a\\$b" in the second. A
// backslash in the path ends up as four.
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
    // This pass has to run over the quoted text, so that the backslashes just added are doubled
    // too. An undoubled "%" would be read as the start of a field code such as %F.
    for (const char c : quoted) {
        if (c == '\\') stored += "\\\\";
        else if (c == '%') stored += "%%";
        else stored += c;
    }
    return stored;
}

std::string pythonString(std::string_view text)
{
    std::string literal = "\"";
    for (const char c : text) {
        // As a signed char, a UTF-8 byte such as 0xC3 would be negative, fall below 0x20 and be
        // escaped as a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            literal += '\\';
            literal += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            // Python's \x takes exactly two digits, so a digit that follows in the text is not
            // drawn in: a newline before "1" gives \x0a1.
            literal += "\\x";
            literal += kHex[byte >> 4];
            literal += kHex[byte & 0xF];
        } else {
            literal += c;  // UTF-8 stays as it is: the source file is UTF-8
        }
    }
    return literal + "\"";
}

std::vector<fs::path> actionFiles()
{
    // Nine paths in all: these three, then three for Caja and three for Nemo.
    std::vector<fs::path> files{kDolphin, kCajaMenu, kNautilus};
    for (const char* file : kCajaActions) files.emplace_back(file);
    for (const char* file : kNemoActions) files.emplace_back(file);
    return files;
}

namespace {

// The Nautilus extension (nautilus-python): a menu of the three choices on one or more selected folders,
// each starting the program with the folders' paths as arguments, never through a shell.
std::string nautilusExtension(const fs::path& program, const ActionTexts& texts)
{
    // In the script, one selected item that is not a folder or has no local path empties the whole
    // list, and no menu appears. The lambda takes its arguments as a default value because a plain
    // reference would be looked up on activation, when the loop has ended, and each item would run
    // the last choice.
    return "# Keyfold: the folder command \"Set as scan destination\" in Nautilus's menu of a folder.\n"
           "import subprocess\n\n"
           "import gi\n\n"
           "try:\n"
           "    gi.require_version(\"Nautilus\", \"4.0\")\n"
           "except ValueError:\n"
           "    gi.require_version(\"Nautilus\", \"3.0\")\n"
           "from gi.repository import GObject, Nautilus  # noqa: E402\n\n"
           "PROGRAM = " + pythonString(program.string()) + "\n"
           "MENU = " + pythonString(texts.menu) + "\n"
           "CHOICES = (\n"
           "    (\"keyfold4-folderverb-all\", " + pythonString(texts.forAll) + ", [\"--command\", \"1\"]),\n"
           "    (\"keyfold4-folderverb-new\", " + pythonString(texts.forNew) + ", [\"--command\", \"2\"]),\n"
           "    (\"keyfold4-folderverb-button\", " + pythonString(texts.forButton) + ", [\"--buttons\"]),\n"
           ")\n\n\n"
           "def folder_paths(files):\n"
           "    \"\"\"The local paths of the selection when it is made of folders only, else nothing.\"\"\"\n"
           "    paths = []\n"
           "    for item in files:\n"
           "        location = item.get_location() if item.is_directory() else None\n"
           "        path = location.get_path() if location is not None else None\n"
           "        if not path:\n"
           "            return []\n"
           "        paths.append(path)\n"
           "    return paths\n\n\n"
           "def run_choice(arguments, paths):\n"
           "    return subprocess.Popen([PROGRAM, *arguments, *paths], start_new_session=True)\n\n\n"
           "class KeyfoldFolderVerb(GObject.GObject, Nautilus.MenuProvider):\n"
           "    def get_file_items(self, *args):\n"
           "        # Nautilus 43 passes the selection alone; older versions pass the window first.\n"
           "        paths = folder_paths(args[-1])\n"
           "        if not paths:\n"
           "            return []\n"
           "        top = Nautilus.MenuItem(name=\"keyfold4-folderverb\", label=MENU)\n"
           "        submenu = Nautilus.Menu()\n"
           "        top.set_submenu(submenu)\n"
           "        for name, label, arguments in CHOICES:\n"
           "            item = Nautilus.MenuItem(name=name, label=label)\n"
           "            item.connect(\"activate\", lambda _item, chosen=arguments: run_choice(chosen, paths))\n"
           "            submenu.append_item(item)\n"
           "        return [top]\n";
}

} // namespace

// The files are written one after another, so an exception part-way leaves the earlier ones in
// place.
void writeActionFiles(const fs::path& share, const fs::path& program, const ActionTexts& texts)
{
    // Only the program goes through the quoting. The arguments are appended outside it, because
    // escaping would turn their %F into %%F, a literal text instead of the selected paths.
    const std::string exec = desktopExecArgument(program.string());
    const Choice choices[] = {{texts.forAll, "--command 1 %F"}, {texts.forNew, "--command 2 %F"}, {texts.forButton, "--buttons %F"}};

    // Dolphin: one service menu with a submenu of three actions.
    std::string dolphin = "[Desktop Entry]\nType=Service\nServiceTypes=KonqPopupMenu/Plugin\nMimeType=inode/directory;\n"
                          "X-KDE-Submenu=" + texts.menu + "\nActions=all;new;button;\n";
    // These have to match the Actions line above, since each id names its own "Desktop Action"
    // group.
    const char* dolphinIds[] = {"all", "new", "button"};
    for (std::size_t i = 0; i < 3; ++i)
        dolphin += std::string("\n[Desktop Action ") + dolphinIds[i] + "]\nName=" + choices[i].text + "\nExec=" + exec + " " +
                   choices[i].arguments + "\n";
    // Written first because the rights can only be added to an existing file; adding leaves its
    // read and write bits as they are.
    write(share / kDolphin, dolphin);
    // KDE runs a service menu outside its own folders only when the file is executable.
    fs::permissions(share / kDolphin, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);

    // Caja (FileManager-Actions): a menu naming three actions.
    write(share / kCajaMenu, "[Desktop Entry]\nType=Menu\nName=" + texts.menu + "\nItemsList=" + kActionIds[0] + ";" +
                                 kActionIds[1] + ";" + kActionIds[2] + ";\n");
    // The name in Profiles has to be the one in the "X-Action-Profile" group heading, here
    // "folder", which holds the folder condition and the command.
    for (std::size_t i = 0; i < 3; ++i)
        write(share / kCajaActions[i], "[Desktop Entry]\nType=Action\nName=" + choices[i].text +
                                           "\nProfiles=folder;\n\n[X-Action-Profile folder]\nMimeTypes=inode/directory;\nExec=" +
                                           exec + " " + choices[i].arguments + "\n");

    // Nemo: three actions on one selected folder; the paths are passed in double quotes.
    for (std::size_t i = 0; i < 3; ++i)
        write(share / kNemoActions[i], "[Nemo Action]\nName=" + texts.menu + ": " + choices[i].text + "\nComment=" +
                                           choices[i].text + "\nExec=" + exec + " " + choices[i].arguments +
                                           "\nSelection=s\nExtensions=dir;\nQuote=double\n");

    // Takes program itself and not exec, whose Desktop Entry escapes would become part of the path
    // in a Python literal.
    write(share / kNautilus, nautilusExtension(program, texts));
}

} // namespace kf::shellext
