// PresetFreezer as a real program from a private prefix: a copy of the program in
// <root>/prefix/lib/keyfold4, so that the Profiles folder is this test's; systemctl is a stub on PATH.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "Tools/ProfileText.h"
#include "Tools/UserKeys.h"
#include "Tools/tests/StubSystemctl.h"

#include <gtest/gtest.h>

#include <csignal>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using kf::registry::Key;

// The tests set up a throwaway installation, run the copied program in it, and check its exit
// code, output, profile files, registry keys and systemctl calls. The fixture supplies the folders
// and the stub; the registry is shared with the program, so a test can seed keys before a run and
// read the results after it. Profile tests call installProfiles and addUserKeys first, and call
// addUserKeys again before a further run with /P, because such a run deletes the model's keys. Key
// matching and the text rewrite are also tested by calling kf::tools directly.
constexpr const char* kModel = "Keyfold Virtual Scanner";

// Writes the byte order mark, then each UTF-16 unit with its low byte first: 'A' (0x0041) becomes
// 41 00. A character that needs two units is written as two such pairs.
std::string utf16Bytes(const std::string& text)
{
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : kf::core::utf8ToUtf16(text)) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Expects bare LF line ends: "a\nb" becomes "a\r\nb", but text that already has CRLF would get a
// second CR.
std::string withCrLf(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A custom profile: one event's lines and one scan configuration.
const std::string kCustom =
    "[%ROOT%\\EventProfiles\\Scan]\r\n\"Name\"=\"Locked\"\r\n\"Flags\"=dword:00000040\r\n\"Transfer\"=dword:00000001\r\n"
    "\"Link\"=\"LOCKED-LINK\"\r\n\r\n[%ROOT%\\ScanProfiles\\*11111111-2222-3333-4444-555555555555*]\r\n\"Name\"=\"Locked scan\"\r\n";

class PresetFreezerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_programs = m_root.path() / "prefix" / "lib" / "keyfold4";
        m_profiles = m_root.path() / "prefix" / "share" / "keyfold4" / "Profiles";
        fs::create_directories(m_programs);
        fs::create_directories(m_profiles);
        fs::copy_file(PRESET_FREEZER, m_programs / "PresetFreezer");
        m_work = m_root.path() / "work";
        fs::create_directories(m_work);
        // The current folder belongs to the whole process, so it is remembered here and put back
        // in TearDown, which runs before m_root is destroyed.
        m_previous = fs::current_path();
        // The program inherits this folder, and installProfiles puts the custom profile here.
        fs::current_path(m_work);
    }
    void TearDown() override { fs::current_path(m_previous); }

    // Takes the list by value, so that the program's path can go in front without changing the
    // caller's: run({"1"}) starts <programs>/PresetFreezer with the one argument 1.
    kf::testing::ProgramRun run(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), (m_programs / "PresetFreezer").string());
        return kf::testing::runProgramCapturing(arguments);
    }
    // The shipped templates as fixtures: the scanner's in UTF-16LE with CRLF, the common one in UTF-8.
    void installProfiles()
    {
        const std::string scanner = kf::core::readFile(fs::path(KF_PROFILES) / (std::string(kModel) + ".kf"));
        // The CRs must go in before the conversion. withCrLf works on single bytes, and in UTF-16
        // text it would insert one lone byte and shift each later unit.
        kf::testing::writeTestFile(m_profiles / (std::string(kModel) + ".kf"), utf16Bytes(withCrLf(scanner)));
        // The same text in other bytes, UTF-8 with LF. This lets the restore test tell which of
        // the two files a restored variant came from.
        kf::testing::writeTestFile(m_profiles / (std::string(kModel) + " duplex.kf"), scanner);
        kf::testing::writeTestFile(m_profiles / "Keyfold.kf4", kf::core::readFile(fs::path(KF_PROFILES) / "Keyfold.kf4"));
        // A name that does not begin with the model's, to show that other scanners' profiles are
        // left alone.
        kf::testing::writeTestFile(m_profiles / "Other model.kf", "untouched");
        kf::testing::writeTestFile(m_work / "GenericProfile_Custom.kf", kCustom);
    }
    static void addUserKeys()
    {
        // Two keys are the model's, in different capitals; the next three are fixed keys that must
        // survive; the last belongs to another scanner.
        for (const char* key : {"Keyfold Virtual Scanner", "KEYFOLD VIRTUAL SCANNER #2", "LinkProfiles", "LinkBroker 4.0",
                                "OnLineUpdates", "Other scanner"})
            Key::create(HKEY_CURRENT_USER, kf::settings::productPath(key, "EventProfiles")).writeDword("x", 1);
    }
    static std::vector<std::string> userKeys() { return Key::open(HKEY_CURRENT_USER, kf::settings::kProductKey).subkeyNames(); }
    // Opened anew on each call, so it reads what the last run left. Tests that expect the key to
    // be absent use Key::tryOpen instead.
    static Key locking() { return Key::open(HKEY_LOCAL_MACHINE, kf::settings::productPath("Global", "ProfileLocking")); }

    kf::testing::TempRoot m_root;
    // Takes its folder from m_root, so it must stay declared after it: members are built in the
    // order of declaration.
    kf::testing::StubSystemctl m_systemctl{m_root.path()};
    fs::path m_programs, m_profiles, m_work, m_previous;
};

TEST_F(PresetFreezerTest, UsageAndIncorrectParametersWithTheirExitCodes)
{
    const std::string usage = "Usage:  PresetFreezer <Switch> [Optional Parameters]\n\n";
    // The field incorrect tells whether the error line comes before the usage text. Having no
    // argument is a failure (status 1) without that line, while ? is a request for help (status
    // 0).
    const struct { const char* why; std::vector<std::string> arguments; int status; bool incorrect; } cases[] = {
        {"no argument", {}, 1, false},
        {"the Switch ?", {"?"}, 0, false},
        {"the Switch ? with options", {"?", "/Fpdf"}, 0, false},
        {"five arguments", {"1", "/Fa", "/Lb", "/Pc", "/Fd"}, 1, true},
        {"an unknown Switch", {"2"}, 1, true},
        {"an unknown option", {"1", "/Xpdf"}, 1, true},
        {"a word that is no option", {"1", "pdf"}, 1, true},
        {"an option without its slash", {"0", "Fpdf"}, 1, true},
        {"/P empty", {"1", "/P"}, 1, true},
        {"/P with a slash", {"1", "/P../../etc/x"}, 1, true},
        {"/P with a backslash", {"0", "/Pa\\b"}, 1, true},
        {"/P with ..", {"1", "/Pa..b"}, 1, true},
        {"/P with a pattern character", {"1", "/Pa*"}, 1, true},
        {"/P with a control character", {"1", "/Pa\tb"}, 1, true},
        {"/P over 255 bytes", {"1", "/P" + std::string(256, 'a')}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, c.status);
        // The output is compared from its first byte: for the Switch 2 it must begin "\nIncorrect
        // parameters.\n\nUsage:  PresetFreezer".
        EXPECT_TRUE(result.out.starts_with("\n" + std::string(c.incorrect ? "Incorrect parameters.\n\n" : "") + usage)) << result.out;
        EXPECT_NE(result.out.find("There should be no space between the option flag and the parameter.\n"), std::string::npos);
    }
    // Checked once after the loop, this covers all rows: a single one that got as far as the
    // service or the registry would show here.
    EXPECT_EQ(m_systemctl.calls(), "") << "nothing was restarted";
    EXPECT_FALSE(Key::tryOpen(HKEY_LOCAL_MACHINE, kf::settings::productPath("Global", "ProfileLocking"))) << "nothing was written";
}

// The runs share one registry and build on each other, so their order matters: the later checks
// look at values left by the earlier runs.
TEST_F(PresetFreezerTest, RegistryStepWritesTheMachineSettingsAndRestartsTheService)
{
    // The flag and the formats are given in small letters; the list is stored and printed in
    // capitals.
    auto result = run({"1", "/fpdf,tif"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("Profile locking is now enabled.\nSupported file format: PDF,TIF\nNo destination/link specified; defaulting to ALL.\n"),
              std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nRestarting the Keyfold service... Done!\n"), std::string::npos);
    EXPECT_EQ(locking().readString("SupportNativeExt"), "PDF,TIF");
    EXPECT_EQ(locking().readDword("Enabled"), 1u);
    // This value moves opposite to Enabled: 0 while locking is on, 1 once it is off.
    EXPECT_EQ(Key::open(HKEY_LOCAL_MACHINE, kf::settings::productPath("Global", "LucentaEngine")).readDword("UsagePreference"), 0u);
    EXPECT_NE(m_systemctl.calls().find("--user stop keyfold4-monitor.service\n"), std::string::npos);
    EXPECT_NE(m_systemctl.calls().find("--user start keyfold4-monitor.service\n"), std::string::npos);

    // Without /F the format list falls back to PDF, replacing the PDF,TIF of the first run. The
    // link name contains spaces and must stay one argument.
    result = run({"1", "/LTransfer To Storage"});
    EXPECT_EQ(locking().readString("SupportNativeExt"), "PDF");
    EXPECT_EQ(locking().readString("SupportedLinks"), "Transfer To Storage");
    // The x must not be stored: when disabling, the link list keeps the value of the run before.
    result = run({"0", "/Lx"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(locking().readDword("Enabled"), 0u);
    EXPECT_EQ(locking().readString("SupportedLinks"), "Transfer To Storage") << "disabling leaves the lists";
    EXPECT_EQ(Key::open(HKEY_LOCAL_MACHINE, kf::settings::productPath("Global", "LucentaEngine")).readDword("UsagePreference"), 1u);
    // Enabling without /L removes the stored list, so the read gives no value at all, not an old
    // one.
    result = run({"1"});
    EXPECT_FALSE(locking().readString("SupportedLinks")) << "no /L allows every link";

    // With correct parameters but no Profiles folder the status is 2, distinct from the 1 of a
    // usage error.
    fs::remove_all(m_profiles);
    result = run({"1"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.out.find("Keyfold install not found.\n"), std::string::npos);
}

// Four runs in a row: lock, lock again, unlock, unlock with no keys left. Each relies on the files
// and saved copies of the one before.
TEST_F(PresetFreezerTest, LockingRewritesTheModelsProfilesAndUnlockingRestoresThemByteForByte)
{
    installProfiles();
    addUserKeys();
    const std::string scannerFile = std::string(kModel) + ".kf";
    const std::string originalScanner = kf::core::readFile(m_profiles / scannerFile);
    const std::string originalDuplex = kf::core::readFile(m_profiles / (std::string(kModel) + " duplex.kf"));
    const std::string originalCommon = kf::core::readFile(m_profiles / "Keyfold.kf4");
    // A mode that differs from the 0644 a new file gets under the usual umask, so a rewrite that
    // did not carry the mode over would be noticed.
    chmod((m_profiles / scannerFile).c_str(), 0640);

    // The model is given in small letters and with the ending _custom.kf. The ending is not part
    // of the model name, capitals do not matter in finding its files and keys, and the saved copy
    // is named in small letters.
    auto result = run({"1", "/Pkeyfold virtual scanner_custom.kf"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("Custom profile installed.\n"), std::string::npos);
    // The names are expected in sorted order, not in the order addUserKeys creates them:
    // LinkBroker 4.0 comes before LinkProfiles.
    EXPECT_EQ(userKeys(), (std::vector<std::string>{"LinkBroker 4.0", "LinkProfiles", "OnLineUpdates", "Other scanner"}))
        << "the model's keys in any capitals go, the fixed keys stay";
    const std::string locked = kf::core::readFile(m_profiles / scannerFile);
    EXPECT_FALSE(locked.starts_with("\xFF\xFE")) << "written as UTF-8";
    EXPECT_NE(locked.find("\"ScanConfig\"=\"*11111111-2222-3333-4444-555555555555*\"\r\n"), std::string::npos) << "CRLF kept";
    EXPECT_EQ(locked.find("9F3BA56E"), std::string::npos);
    EXPECT_NE(locked.find("\"Name\"=\"Locked\"\r\n\"Flags\"=dword:00000040"), std::string::npos);
    // The custom profile's scan configurations close the file, in place of the template's own.
    EXPECT_TRUE(locked.ends_with("[%ROOT%\\ScanProfiles\\*11111111-2222-3333-4444-555555555555*]\r\n\"Name\"=\"Locked scan\"\r\n"));
    EXPECT_EQ(fs::status(m_profiles / scannerFile).permissions() & fs::perms::all, fs::perms(0640)) << "the mode is kept";
    EXPECT_EQ(kf::core::readFile(m_profiles / "Other model.kf"), "untouched");
    EXPECT_EQ(kf::core::readFile(m_profiles / "Keyfold.kf4").find("[%ROOT%\\ScanProfiles\\*"), std::string::npos);
    // The saved copy holds the raw bytes, byte order mark and CRLF included; this is what makes an
    // exact restore possible.
    EXPECT_EQ(kf::core::readFile(m_profiles / "Save" / "keyfold virtual scanner_Save.kf"), originalScanner);

    // The first locking deleted the model's keys, and a run that finds none ends with status 2, as
    // the end of this test shows.
    addUserKeys();
    ASSERT_EQ(run({"1", "/P" + std::string(kModel)}).status, 0);
    // If the second locking saved again, the copy would hold the already locked text and the
    // original would be lost.
    EXPECT_EQ(kf::core::readFile(m_profiles / "Save" / "keyfold virtual scanner_Save.kf"), originalScanner)
        << "a second locking keeps the first copies";
    EXPECT_EQ(kf::core::readFile(m_profiles / "Save" / "Keyfold_Save.kf4"), originalCommon);

    addUserKeys();
    result = run({"0", "/P" + std::string(kModel)});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("Original profile restored.\n"), std::string::npos);
    EXPECT_EQ(kf::core::readFile(m_profiles / scannerFile), originalScanner);
    EXPECT_EQ(kf::core::readFile(m_profiles / (std::string(kModel) + " duplex.kf")), originalScanner)
        << "every variant becomes the saved default profile";
    // Guards the check above: if both templates had the same bytes, it could not tell restoring
    // the default from restoring the variant itself.
    EXPECT_NE(originalDuplex, originalScanner);
    EXPECT_EQ(kf::core::readFile(m_profiles / "Keyfold.kf4"), originalCommon);

    // There is no addUserKeys before this run: unlocking has deleted the model's keys too, so the
    // program finds nothing to work on.
    result = run({"0", "/P" + std::string(kModel)});
    EXPECT_EQ(result.status, 2) << "no key of the model left";
    EXPECT_NE(result.out.find("Scanner registry profile not found.\n"), std::string::npos);
}

TEST_F(PresetFreezerTest, AShortModelNameDeletesOnlyKeysThatBeginWithIt)
{
    // A key is the model's if its name begins with the model name, in any capitals, and it is not
    // a fixed key. So "online" begins "onlineupdates" and still does not match.
    const struct { const char* why; std::string_view key, model; bool isModel; } cases[] = {
        {"the model in other capitals", "KEYFOLD VIRTUAL SCANNER #2", "keyfold virtual scanner", true},
        {"a name inside another is no match", "Other scanner", "scanner", false},
        {"a fixed key never", "LinkProfiles", "link", false},
        {"a fixed key, named whole", "LinkBroker 4.0", "linkbroker 4.0", false},
        {"a fixed key, any capitals", "onlineupdates", "online", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(kf::tools::isModelKey(c.key, c.model), c.isModel);
    }
    addUserKeys();
    EXPECT_EQ(kf::tools::deleteModelKeysOfCurrentUser("e"), 0) << "\"e\" is inside many names but begins none";
    EXPECT_EQ(kf::tools::deleteModelKeysOfCurrentUser("link"), 0) << "the fixed keys are never the model's";
    // All six keys of addUserKeys are still there, the two of the scanner included.
    EXPECT_EQ(userKeys().size(), 6u);
}

// Made-up accounts with homes below the root, given to the program as its account list. Each store but the
// first is one that its account must not lead root, or itself, to change.
enum class Layout { Own, LinkedFolder, LinkedStore, RootsStore, Fifo, Unreadable };
struct HomeCase {
    const char* why;
    const char* name;
    // Used as the group id as well. Alice's number is repeated in the ownership check at the end
    // of the root test, so change both together.
    uid_t uid;
    Layout layout;
};
constexpr HomeCase kHomes[] = {
    {"the account's own store: changed, as the account", "alice", 54321, Layout::Own},
    {"its store's folder is a link to the machine's store folder", "bob", 54322, Layout::LinkedFolder},
    {"its store is a link to a store of root's", "carol", 54323, Layout::LinkedStore},
    {"its store belongs to root", "dave", 54324, Layout::RootsStore},
    {"its store is a FIFO", "erin", 54325, Layout::Fifo},
    {"its store has mode 000", "frank", 54326, Layout::Unreadable},
};

// Builds one home per row of kHomes, locks the model as root, then checks that alice's store alone
// was changed and that the others were reported.
TEST_F(PresetFreezerTest, AsRootEachStoreIsChangedAsItsAccountAndOnlyWhenItIsReallyThatAccounts)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the made-up accounts";
    installProfiles();
    addUserKeys();
    // Gives the machine's store a key of the model. If bob's link were followed, that key would be
    // deleted and the byte comparison would fail.
    Key::create(HKEY_LOCAL_MACHINE, kf::settings::productPath(kModel, "EventProfiles")).writeDword("x", 1);
    // The stores are copied and compared as plain files below, so this process has to let go of
    // them first; keys just written could otherwise still be in a "-wal" companion.
    kf::registry::closeDatabases();
    const fs::path templateStore = kf::registry::userDatabasePath();
    const fs::path machineStore = fs::path(kf::registry::machineDatabasePath());
    const std::string storeBytes = kf::core::readFile(templateStore);
    const std::string machineBytes = kf::core::readFile(machineStore);
    const fs::path rootsOtherStore = m_root.path() / "roots-store.db";
    fs::copy_file(templateStore, rootsOtherStore);

    // Work done as an account needs search permission on each folder above its home, here and on
    // homes below.
    fs::permissions(m_root.path(), fs::perms(0755));
    std::string passwd;
    std::vector<fs::path> unchanged;
    fs::path aliceFolder;
    for (const auto& c : kHomes) {
        const fs::path home = m_root.path() / "homes" / c.name;
        const fs::path folder = home / ".local/share/Trevalon/Keyfold 4.0";
        // One line in passwd format, for example alice:x:54321:54321::<root>/homes/alice:/bin/sh.
        passwd += std::string(c.name) + ":x:" + std::to_string(c.uid) + ":" + std::to_string(c.uid) + "::" + home.string() + ":/bin/sh\n";
        if (c.layout == Layout::LinkedFolder) {
            fs::create_directories(folder.parent_path());
            fs::create_symlink(machineStore.parent_path(), folder);
        } else {
            fs::create_directories(folder);
        }
        const fs::path store = folder / "registry.db";
        if (c.layout == Layout::Own || c.layout == Layout::RootsStore || c.layout == Layout::Unreadable) fs::copy_file(templateStore, store);
        if (c.layout == Layout::LinkedStore) fs::create_symlink(rootsOtherStore, store);
        if (c.layout == Layout::Fifo) {
            ASSERT_EQ(mkfifo(store.c_str(), 0600), 0);
        }
        // Walks up from the store's folder to the home itself and stops before homes; for alice
        // that is five folders, from "Keyfold 4.0" to alice.
        for (fs::path p = folder; p != m_root.path() / "homes"; p = p.parent_path()) {
            ASSERT_EQ(lchown(p.c_str(), c.uid, c.uid), 0);
            // Links are skipped because fs::permissions follows them: for bob it would change the
            // mode of the machine's store folder.
            if (!fs::is_symlink(p)) fs::permissions(p, fs::perms(0755));
        }
        // Dave's store must stay root's. Bob's path runs through his linked folder, so a change of
        // owner would reach into the machine's folder. For carol, lchown gives her the link while
        // its target stays root's.
        if (c.layout != Layout::RootsStore && c.layout != Layout::LinkedFolder) {
            ASSERT_EQ(lchown(store.c_str(), c.uid, c.uid), 0);
        }
        if (c.layout == Layout::Unreadable) fs::permissions(store, fs::perms::none);
        if (c.layout == Layout::Own) aliceFolder = folder;
        else unchanged.push_back(store);
    }
    fs::permissions(m_root.path() / "homes", fs::perms(0755));
    const fs::path accounts = m_root.path() / "passwd";
    kf::testing::writeTestFile(accounts, passwd);
    fs::permissions(accounts, fs::perms(0644));
    // Set in this process so that the program inherits it, and removed right after the run.
    ASSERT_EQ(setenv("KEYFOLD_ACCOUNTS", accounts.c_str(), 1), 0);

    const auto result = run({"1", "/P" + std::string(kModel)});
    unsetenv("KEYFOLD_ACCOUNTS");
    // One refused store is enough for status 2, even though alice's was changed; each refused one
    // is listed on a line of its own.
    EXPECT_EQ(result.status, 2) << result.out;
    for (const auto& store : unchanged) EXPECT_NE(result.out.find("  " + store.string() + "\n"), std::string::npos) << store << result.out;
    EXPECT_EQ(result.out.find("Custom profile installed."), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Cannot change " + (aliceFolder / "registry.db").string()), std::string::npos) << result.out;

    EXPECT_EQ(kf::core::readFile(machineStore), machineBytes) << "the machine's store is untouched";
    EXPECT_EQ(kf::core::readFile(rootsOtherStore), storeBytes) << "root's other store is untouched";
    for (const auto& store : unchanged) {
        SCOPED_TRACE(store);
        struct stat info{};
        ASSERT_EQ(lstat(store.c_str(), &info), 0);
        // Compares contents for dave and frank only: carol's store is a link, bob's folder is one,
        // and reading erin's FIFO would block. Frank's mode 000 does not stop the test, which runs
        // as root.
        if (S_ISREG(info.st_mode) && store.parent_path() != aliceFolder && !fs::is_symlink(store.parent_path())) {
            EXPECT_EQ(kf::core::readFile(store), storeBytes);
        }
        EXPECT_FALSE(fs::exists(store.string() + "-wal")) << "no store was opened";
    }
    EXPECT_NE(result.out.find("Deleted HKEY_CURRENT_USER\\" + std::string(kf::settings::kProductKey) + "\\" + kModel + "\n"),
              std::string::npos)
        << "alice's keys were deleted: " << result.out;
    // Covers companion files as well: one created by the program while still root would have uid
    // 0.
    for (const auto& entry : fs::directory_iterator(aliceFolder)) {
        struct stat info{};
        ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 54321u) << entry.path() << ": every file of alice's store stays hers";
    }
}

TEST_F(PresetFreezerTest, AFailedWriteLeavesTheProfileWhole)
{
    installProfiles();
    addUserKeys();
    const std::string scannerFile = std::string(kModel) + ".kf";
    const std::string original = kf::core::readFile(m_profiles / scannerFile);
    // The rewritten text is bigger than the limit, so the companion file cannot take it.
    kf::testing::writeTestFile(m_work / "GenericProfile_Custom.kf", kCustom + std::string(200000, ';') + "\r\n");
    // The limit and the ignored signal are set in a child, so the test process keeps its own; both
    // stay in force across execl.
    const int pid = fork();
    if (pid == 0) {
        struct rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // By default, writing past the limit kills the process with SIGXFSZ. With the signal
        // ignored the write fails with an error instead, which the program can handle and report
        // as status 2.
        signal(SIGXFSZ, SIG_IGN);
        const std::string program = (m_programs / "PresetFreezer").string();
        execl(program.c_str(), program.c_str(), "1", ("/P" + std::string(kModel)).c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit keeps the child from running the rest of the test and
        // the destructors of the fixture it shares by copy.
        _exit(127);
    }
    EXPECT_EQ(kf::testing::waitProgram(pid), 2);
    EXPECT_EQ(kf::core::readFile(m_profiles / scannerFile), original);
    // This variant was installed as an exact copy of the template, so the template serves as its
    // original.
    EXPECT_EQ(kf::core::readFile(m_profiles / (std::string(kModel) + " duplex.kf")),
              kf::core::readFile(fs::path(KF_PROFILES) / (std::string(kModel) + ".kf")));
    for (const auto& entry : fs::directory_iterator(m_profiles))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << "no companion left: " << entry.path();
    // The profiles come before the registry step, so a failed rewrite must leave locking switched
    // off.
    EXPECT_FALSE(Key::tryOpen(HKEY_LOCAL_MACHINE, kf::settings::productPath("Global", "ProfileLocking"))) << "no registry step";
}

TEST(ProfileText, RewriteTakesIdsLinesAndSectionsFromTheCustomProfile)
{
    // Event A has all the replaceable lines, B only a name and a scan configuration. The scan
    // section at the end, with its "old" line, has to disappear.
    const std::string target =
        "[%ROOT%\\EventProfiles\\A]\n\"Name\"=\"A\"\n\"Flags\"=1\n\"ScanConfig\"=\"*AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA*\"\n"
        "\"Link\"=\"x\"\n\"Transfer\"=2\n[%ROOT%\\EventProfiles\\B]\n\"Name\"=\"B\"\n"
        "\"ScanConfig\"=\"*BBBBBBBB-BBBB-BBBB-BBBB-BBBBBBBBBBBB*\"\n[%ROOT%\\ScanProfiles\\*AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA*]\n\"old\"=1\n";
    // The lines stand in another order than in the target, and there are two scan configurations,
    // one for each event.
    const std::string source =
        "\"Name\"=\"N\"\n\"Link\"=\"L\"\n\"Flags\"=9\n\"Transfer\"=8\n[%ROOT%\\ScanProfiles\\*11111111-1111-1111-1111-111111111111*]\n"
        "\"new\"=1\n[%ROOT%\\ScanProfiles\\*22222222-2222-2222-2222-222222222222*]\n";
    const auto rewritten = kf::tools::rewriteFromCustomProfile(source, target);
    ASSERT_TRUE(rewritten);
    // Ids are handed out by position: the first ScanConfig gets 1111..., the second 2222....
    // Replaced lines keep the target's order, B gains no Flags, Link or Transfer, and the source's
    // scan sections are added at the end.
    EXPECT_EQ(*rewritten,
              "[%ROOT%\\EventProfiles\\A]\n\"Name\"=\"N\"\n\"Flags\"=9\n\"ScanConfig\"=\"*11111111-1111-1111-1111-111111111111*\"\n"
              "\"Link\"=\"L\"\n\"Transfer\"=8\n[%ROOT%\\EventProfiles\\B]\n\"Name\"=\"N\"\n"
              "\"ScanConfig\"=\"*22222222-2222-2222-2222-222222222222*\"\n" + source.substr(source.find("[%ROOT%\\ScanProfiles")));
    // Link, Flags and Transfer are absent here, and the result is no text at all, not a partly
    // rewritten one.
    EXPECT_FALSE(kf::tools::rewriteFromCustomProfile("\"Name\"=\"N\"\n", target)) << "a custom profile without its lines";
}

} // namespace
