// The folder command's registration as kfregsvr does it, and its action files as the build writes them for
// the package, run as a file manager runs them: each Exec line in a Desktop Entry of its own, started by
// `gio launch` (GLib's expansion of %F and of the quoting), from a prefix whose path holds a blank and a "$".
#include "platform/core/Files.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "shellext/ActionFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {
namespace fs = std::filesystem;
using kf::registry::Key;
using namespace std::chrono_literals;

// The same class id is checked a second time as the default value of the handler key, so a changed
// id has to be changed in both places.
const std::string kClassKey = "Software\\Classes\\CLSID\\{A05984FF-804F-4599-9814-304312F63239}";
const std::string kHandlerKey = "Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\FolderVerb";

// The value of key in the first group named group of a key file.
std::string keyFileValue(const std::string& text, const std::string& group, const std::string& key)
{
    const auto start = text.find("[" + group + "]");
    if (start == std::string::npos) return {};
    // The newline before the key ties the match to the start of a line, so asking for "Name" does
    // not stop at "GenericName=". The search starts at the group header and runs to the end of the
    // text, so ask only for a key that the group has.
    const auto at = text.find("\n" + key + "=", start);
    if (at == std::string::npos) return {};
    // The 2 skips the newline and the "=". With "\nExec=" found at 10, the value starts at 10 + 4
    // + 2 = 16.
    const auto from = at + key.size() + 2;
    // On a last line without a newline, find gives npos; the count is then very large and substr
    // cuts it to the end of the text.
    return text.substr(from, text.find('\n', from) - from);
}

// Each test reaches the built programs through a link in its own temporary root, so registration,
// the action files and the started commands all meet the difficult path. module() and
// writeActionFiles() need m_programs, which SetUp sets; when SetUp skips, the test body does not
// run.
class ActionFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        // The installation's programs, reached through a prefix whose path needs quoting.
        m_programs = m_root.path() / "pre fix $HOME `x`" / "lib" / "keyfold4";
        // Only the parent folders are made: the last part, "keyfold4", has to be free, because
        // create_directory_symlink throws when the name is taken.
        fs::create_directories(m_programs.parent_path());
        fs::create_directory_symlink(fs::path(FOLDERVERB_MODULE).parent_path(), m_programs);
    }
    fs::path module() const { return m_programs / fs::path(FOLDERVERB_MODULE).filename(); }
    fs::path share() const { return kf::core::keyfoldRoot() / "share"; }  // the test installation's share folder
    // The action files as the build writes them for the package, naming the installation's program.
    int writeActionFiles() const
    {
        // The result is the tool's exit status: 0 when the files are written, 2 when it refuses
        // the program's path.
        return kf::testing::runProgram({ACTION_FILES_TOOL, share().string(), (m_programs / "FolderVerbAction").string()});
    }

    kf::testing::TempRoot m_root;
    fs::path m_programs;
};

// The order of the steps matters. That registration made no share folder can only be seen before
// writeActionFiles() creates it, and unregistering comes last, when there are rows to remove.
TEST_F(ActionFilesTest, RegistrationWritesOnlyTheRowsAndTheBuildWritesEveryActionFile)
{
    ASSERT_EQ(kf::com::runRegistrar({module().string()}), 0);
    const auto handler = Key::tryOpen(HKEY_LOCAL_MACHINE, kHandlerKey);
    ASSERT_TRUE(handler);
    // The empty name reads the key's default value, which is where a context menu handler names
    // its class.
    EXPECT_EQ(handler->readString(""), "{A05984FF-804F-4599-9814-304312F63239}");
    const auto server = Key::tryOpen(HKEY_LOCAL_MACHINE, kClassKey + "\\InprocServer32");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->readString("ThreadingModel"), "Apartment");
    EXPECT_TRUE(Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Classes\\FolderVerb.Kf4FolderVerb.1"));
    // The action files are the package's: registering, run as root by the package, writes no file.
    std::error_code error;
    EXPECT_FALSE(fs::exists(share(), error)) << "registration wrote below " << share();

    ASSERT_EQ(writeActionFiles(), 0);
    for (const auto& file : kf::shellext::actionFiles()) EXPECT_TRUE(fs::is_regular_file(share() / file)) << file;
    const fs::path dolphin = share() / "kio/servicemenus/keyfold4-folderverb.desktop";
    EXPECT_NE(fs::status(dolphin).permissions() & fs::perms::owner_exec, fs::perms::none) << "KDE runs only executable service menus";
    const std::string text = kf::core::readFile(dolphin);
    EXPECT_EQ(keyFileValue(text, "Desktop Entry", "X-KDE-Submenu"), "Set as scan destination");
    EXPECT_EQ(keyFileValue(text, "Desktop Action button", "Name"), "For the configuration used by a button");
    const std::string caja = kf::core::readFile(share() / "file-manager/actions/keyfold4-folderverb.desktop");
    // The list sets the order of the three choices in the submenu. Each id matches an action file
    // of that name in the same folder; the next test reads the one for "new".
    EXPECT_EQ(keyFileValue(caja, "Desktop Entry", "ItemsList"), "keyfold4-folderverb-all;keyfold4-folderverb-new;keyfold4-folderverb-button;");
    const std::string nemo = kf::core::readFile(share() / "nemo/actions/keyfold4-folderverb-new.nemo_action");
    // "s" offers the action for a single selected item only, and "dir;" below limits it to
    // folders.
    EXPECT_EQ(keyFileValue(nemo, "Nemo Action", "Selection"), "s");
    EXPECT_EQ(keyFileValue(nemo, "Nemo Action", "Extensions"), "dir;");
    // The share folder is the one that just worked, so the relative program path is the only thing
    // that can cause the 2.
    EXPECT_EQ(kf::testing::runProgram({ACTION_FILES_TOOL, share().string(), "relative/FolderVerbAction"}), 2) << "the program by its full path";

    ASSERT_EQ(kf::com::runRegistrar({"-u", module().string()}), 0);
    EXPECT_FALSE(Key::tryOpen(HKEY_LOCAL_MACHINE, kHandlerKey));
    EXPECT_FALSE(Key::tryOpen(HKEY_LOCAL_MACHINE, kClassKey));
    // Other programs register their handlers below this key too, so unregistering may remove only
    // the module's own subkey.
    EXPECT_TRUE(Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Classes\\Directory\\shellex\\ContextMenuHandlers")) << "keys above stay";
}

// The folder's name holds characters that a shell, the Exec quoting or the field codes would each
// change: quotes, "$HOME", backquotes, a backslash and "%f". The test passes only if the name
// reaches the registry byte for byte.
TEST_F(ActionFilesTest, EachExecRunsTheCommandOnTheFirstFolderWhateverItsName)
{
    ASSERT_EQ(kf::com::runRegistrar({module().string()}), 0);
    ASSERT_EQ(writeActionFiles(), 0);
    const std::string folder = (m_root.path() / "my \"scans\" $HOME `id` \\ %f").string();
    fs::create_directories(folder);
    fs::create_directories(m_root.path() / "second");
    const std::string storage = kf::settings::productPath("LinkBroker 4.0", "Storage", "Storage");
    // The key has to exist first: the command for new configurations writes into it but does not
    // create it, and would end with 1.
    Key::create(HKEY_CURRENT_USER, storage).writeDword("kfStorage_OpenFolder", 0);

    const std::string dolphin = kf::core::readFile(share() / "kio/servicemenus/keyfold4-folderverb.desktop");
    const std::string caja = kf::core::readFile(share() / "file-manager/actions/keyfold4-folderverb-new.desktop");
    const struct { const char* why; std::string exec; } cases[] = {
        {"Dolphin, for all configurations", keyFileValue(dolphin, "Desktop Action all", "Exec")},
        {"Caja, for new configurations", keyFileValue(caja, "X-Action-Profile folder", "Exec")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_FALSE(c.exec.empty());
        // The marker is written again for each case. Otherwise the second case would find the
        // folder stored by the first and pass without its command having run.
        Key::open(HKEY_CURRENT_USER, storage, KEY_ALL_ACCESS).writeString("kfStorage_Location", "/before");
        const fs::path entry = m_root.path() / "apps" / "run.desktop";
        // The Exec text goes into the new entry still escaped, just as it stood in the action
        // file, so GLib undoes both the key file escapes and the Exec quoting.
        kf::testing::writeTestFile(entry, "[Desktop Entry]\nType=Application\nName=run\nExec=" + c.exec + "\n");
        // gio returns once the program is started, not when it has ended, so a 0 says nothing yet
        // about the registry. The loop below waits for the value to change.
        ASSERT_EQ(kf::testing::runProgram({"gio", "launch", entry.string(), folder, (m_root.path() / "second").string()}), 0);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::string location;
        do {
            // A missing value reads as "", which also differs from the marker: the loop ends and
            // the comparison fails at once instead of after 20 seconds.
            location = Key::open(HKEY_CURRENT_USER, storage).readString("kfStorage_Location").value_or("");
            if (location != "/before") break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(location, folder);
    }
}

// Loads the Nautilus extension as nautilus-python does (a module of its folder), against the real
// Nautilus module, then asks it for the menu of a selection and activates one choice: prints the menu and
// ends with the started program's exit status.
constexpr const char* kNautilusDriver = R"(import importlib.util
import sys

import gi

gi.require_version("Nautilus", "4.0")
from gi.repository import Gio, GObject, Nautilus


class Selected(GObject.GObject, Nautilus.FileInfo):
    def __init__(self, path, folder):
        super().__init__()
        self.path, self.folder = path, folder

    def do_is_directory(self):
        return self.folder

    def do_get_location(self):
        return Gio.File.new_for_path(self.path)


extension, choice, *folders = sys.argv[1:]
spec = importlib.util.spec_from_file_location("keyfold4_folderverb", extension)
module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(module)
provider = next(v for v in vars(module).values() if isinstance(v, type) and issubclass(v, Nautilus.MenuProvider) and v is not Nautilus.MenuProvider)()
assert provider.get_file_items([Selected(folders[0], True), Selected("/etc/hostname", False)]) == [], "a file in the selection: no menu"
items = provider.get_file_items([Selected(f, True) for f in folders])
print(items[0].props.label)
started = []
module_run = module.run_choice
module.run_choice = lambda arguments, paths: started.append(module_run(arguments, paths))
for item in items[0].props.menu.get_items():
    print(item.props.label)
    if item.props.name == choice:
        item.activate()
sys.exit(started[0].wait())
)";

TEST_F(ActionFilesTest, TheNautilusExtensionLoadsAgainstTheRealModuleAndRunsTheCommand)
{
    // require_version raises an error when the Nautilus 4.0 typelib is not installed, which makes
    // python3 end with a status other than 0 and skips the test.
    const auto probe = kf::testing::runProgramCapturing({"/usr/bin/python3", "-c", "import gi; gi.require_version('Nautilus', '4.0')"});
    if (probe.status != 0) GTEST_SKIP() << "needs python3-nautilus (Nautilus 4.0): " << probe.err;
    ASSERT_EQ(kf::com::runRegistrar({module().string()}), 0);
    ASSERT_EQ(writeActionFiles(), 0);
    const fs::path extension = share() / "nautilus-python/extensions/keyfold4-folderverb.py";
    ASSERT_TRUE(fs::is_regular_file(extension));
    const std::string folder = (m_root.path() / "my \"scans\" $HOME `id` \\ %f").string();
    fs::create_directories(folder);
    fs::create_directories(m_root.path() / "second");
    const std::string storage = kf::settings::productPath("LinkBroker 4.0", "Storage", "Storage");
    Key::create(HKEY_CURRENT_USER, storage).writeDword("kfStorage_OpenFolder", 0);
    Key::open(HKEY_CURRENT_USER, storage, KEY_ALL_ACCESS).writeString("kfStorage_Location", "/before");
    const fs::path driver = m_root.path() / "nautilus-driver.py";
    kf::testing::writeTestFile(driver, kNautilusDriver);

    // The driver takes the extension, the name of the item to activate (not its label) and then
    // the folders. It waits for the started command, so the registry can be read straight
    // afterwards, without the polling that gio launch needs.
    const auto run = kf::testing::runProgramCapturing(
        {"/usr/bin/python3", driver.string(), extension.string(), "keyfold4-folderverb-all", folder, (m_root.path() / "second").string()});
    // This one status covers the whole run: a failed import, the driver's own assertion on a mixed
    // selection, and the exit status of the command.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Set as scan destination\nFor all configurations\nFor new and default configurations\n"
                       "For the configuration used by a button\n");
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, storage).readString("kfStorage_Location"), folder) << "the first folder, as it is";
}

// The two statuses keep different failures apart: 1 for a well-formed command that could not
// write, 2 for arguments that make no command.
TEST_F(ActionFilesTest, ACommandThatCannotWriteEndsWithOneAndTheUsageWithTwo)
{
    ASSERT_EQ(kf::com::runRegistrar({module().string()}), 0);
    const std::string action = (m_programs / "FolderVerbAction").string();
    // No folder link settings yet: "For new and default configurations" has nowhere to write.
    EXPECT_EQ(kf::testing::runProgram({action, "--command", "2", "/srv/scans"}), 1);
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kf::settings::productPath("LinkBroker 4.0", "Storage", "Storage"))) << "not created";
    // In turn: no arguments, a command number that does not exist, a valid number without a
    // folder, and a folder that is not absolute. The size in the message counts the program too,
    // so the first row shows as 1.
    for (const auto& wrong : std::vector<std::vector<std::string>>{{action}, {action, "--command", "3", "/a"}, {action, "--command", "1"},
                                                                   {action, "--buttons", "relative"}})
        EXPECT_EQ(kf::testing::runProgram(wrong), 2) << wrong.size();
}

// Two layers apply, and their order decides the result. For /a\b the Exec quoting gives two
// backslashes, and the key file then doubles each, which makes four. For a "$" it is one
// backslash, then two. A percent sign is doubled once and gets no backslash.
TEST(DesktopExecArgument, QuotesForTheExecValueThenEscapesForTheKeyFile)
{
    // The expected texts are raw strings, so they show the bytes exactly as they stand in the
    // file, with the enclosing double quotes as part of the value.
    const struct { const char* why; std::string_view in; std::string_view out; } cases[] = {
        {"plain", "/usr/lib/keyfold4/FolderVerbAction", R"("/usr/lib/keyfold4/FolderVerbAction")"},
        {"blank", "/opt/my prefix/x", R"("/opt/my prefix/x")"},
        {"dollar: one backslash in the value, doubled in the file", "/opt/a$b", R"("/opt/a\\$b")"},
        {"quote and backquote", "/a\"b`c", R"("/a\\"b\\`c")"},
        {"backslash: escaped, then both doubled", "/a\\b", R"("/a\\\\b")"},
        {"percent is no field code", "/a%f", R"("/a%%f")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(kf::shellext::desktopExecArgument(c.in), c.out);
    }
}

} // namespace
