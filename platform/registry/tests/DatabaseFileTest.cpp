// The database files themselves: damaged files, an unprivileged reader of the machine's database, and
// several processes writing at once.
#include "RegistryFixture.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/SmallDisk.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kf::registry;
using kf::registry::testing::readRaw;
namespace fs = std::filesystem;

namespace {

using RegistryTest = kf::registry::testing::RegistryTest;

// Makes a file that is not a usable registry database at path.
using FileMaker = std::function<void(const fs::path&)>;

// Makes a sound SQLite file with a table that is not the registry's, so the refusal has to come
// from looking at the content and not from SQLite failing to read it.
void makeForeignSqliteFile(const fs::path& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// A real registry whose pages after the first are overwritten: the header still reads, the keys do not.
void makeDamagedRegistry(const fs::path& path)
{
    // Goes through the normal API and then closes, so that the file on disk holds the key before
    // its bytes are read and spoiled.
    Key::create(HKEY_CURRENT_USER, "Software\\Trevalon").writeDword("Value", 1);
    closeDatabases();
    std::string bytes = kf::core::readFile(path);
    ASSERT_GT(bytes.size(), 4096u) << "fixture must have more than one page";
    // The length stays the same and the first 4096 bytes are untouched: in a file of 12288 bytes,
    // bytes 4096 to 12287 change.
    for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
    kf::testing::writeTestFile(path, bytes);
}

// Puts each kind of unusable file where the user's database belongs and expects the same error
// from a read, a create and the throwing wrapper, with the path in each text. The bytes are
// compared at the end, since a library that "repaired" the file by making a new one would lose the
// user's settings.
TEST_F(RegistryTest, DamagedDatabaseGivesAnErrorNamingTheFileAndIsLeftAsItWas)
{
    struct FileCase {
        const char* why;
        FileMaker make;
        LONG error;
    };
    const FileCase cases[] = {
        {"text, not a database", [](const fs::path& p) { kf::testing::writeTestFile(p, std::string(8192, 'x')); },
         ERROR_BADDB},
        {"damaged pages", makeDamagedRegistry, ERROR_BADDB},
        {"another program's SQLite file", makeForeignSqliteFile, ERROR_BADDB},
        {"a folder in the file's place", [](const fs::path& p) { fs::create_directories(p); }, ERROR_CANTOPEN},
    };
    const fs::path path = userDatabasePath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // An open connection would go on using the file of the previous case after its name is
        // removed.
        closeDatabases();
        // The whole folder goes, so that no side file of the last database, such as its log, is
        // left beside the next one.
        fs::remove_all(path.parent_path());
        fs::create_directories(path.parent_path());
        c.make(path);
        // Drops whatever the maker opened, so the calls below have to open the spoiled file
        // afresh.
        closeDatabases();
        // For the folder case this stays empty, which skips the comparison at the end.
        const std::string before = fs::is_regular_file(path) ? kf::core::readFile(path) : "";

        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Trevalon", 0, KEY_READ, &key), c.error);
        EXPECT_NE(lastErrorText().find(path.string()), std::string::npos) << lastErrorText();
        EXPECT_EQ(
            RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            c.error);
        // The wrapper reports by exception: the same Win32 code, turned into an HRESULT, and the
        // same path in its text.
        try {
            Key::create(HKEY_CURRENT_USER, "Software\\New").writeDword("Value", 2);
            ADD_FAILURE() << "a damaged database was written";
        } catch (const kf::core::HResultError& e) {
            EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(static_cast<DWORD>(c.error)));
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
        // Closed before the comparison, so that a write still held by a connection would show in
        // the file.
        closeDatabases();
        if (!before.empty()) {
            EXPECT_EQ(kf::core::readFile(path), before) << "never replaced or emptied";
        }
    }
}

// Runs body in a child process that has dropped to the user "nobody"; answers the child's exit status
// (the number of failed checks, which the child reports on stderr).
int runAsNobody(const passwd& nobody, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The order matters: once the user id is dropped, the process may no longer change its
        // groups. If a step fails the child exits with 100 and does not run the checks as root.
        if (setgroups(0, nullptr) != 0 || setgid(nobody.pw_gid) != 0 || setuid(nobody.pw_uid) != 0) _exit(100);
        // Stays at 100 when body throws, so an exception cannot pass for success.
        int failures = 100;
        try {
            failures = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        // _exit does not flush stdio. It also runs no destructors or exit handlers, so the child
        // does not tear down the fixture that the parent still uses.
        std::fflush(stderr);
        // An exit status keeps eight bits: 256 failures would arrive as 0 without the cap.
        _exit(std::min(failures, 100));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal answers 128 plus its number, so a crash by signal 11 gives 139 and
    // not 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Counts failures by hand, because a GoogleTest expectation that fails in a forked child is
// recorded in the child's memory and the parent would not see it. The count travels back as the
// exit status.
struct ChildChecks {
    int failures = 0;
    void expect(bool ok, const char* what)
    {
        if (!ok) {
            ++failures;
            std::fprintf(stderr, "child check failed: %s (%s)\n", what, lastErrorText().c_str());
        }
    }
};

// Root builds the machine's database, then a child running as nobody reads it and tries each way
// of writing. A second child runs with the machine's folder removed. The parent judges both by
// exit status and by what is on disk.
TEST_F(RegistryTest, MachineDatabaseServesReadsButRefusesWritesToAnUnprivilegedUser)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the check as the unprivileged user nobody";
    const passwd* found = getpwnam("nobody");
    if (!found) GTEST_SKIP() << "needs the user nobody";
    // Copied because getpwnam answers a pointer to static storage that a later lookup may
    // overwrite; just the two ids are used.
    const passwd nobody = *found;

    // The temporary root is readable by all; nobody owns only its own home below it.
    fs::permissions(root.path(), fs::perms(0755));
    const fs::path home = root.path() / "home";
    // Made by root beforehand, so that the loop below has the folders to hand over to nobody.
    fs::create_directories(kf::core::folderPath(kf::core::Folder::UserAppData));
    for (const auto& entry : fs::recursive_directory_iterator(home))
        ASSERT_EQ(chown(entry.path().c_str(), nobody.pw_uid, nobody.pw_gid), 0);
    // The iterator lists what is below home but not home itself.
    ASSERT_EQ(chown(home.c_str(), nobody.pw_uid, nobody.pw_gid), 0);

    const std::string clsid = "CLSID\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    Key::create(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + clsid).writeString("", "machine.so");
    Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\Global\\KFPDF").writeDword("Enabled", 1);
    // No connection is carried over the fork, and the file is complete before its bytes are taken
    // for the later comparison.
    closeDatabases();
    const fs::path machineFile = machineDatabasePath();
    const std::string before = kf::core::readFile(machineFile);

    const int status = runAsNobody(nobody, [&] {
        ChildChecks check;
        HKEY key = nullptr;
        // The number 1 as a REG_DWORD, lowest byte first.
        const std::uint8_t one[4] = {1, 0, 0, 0};
        const Key global = Key::open(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\Global\\KFPDF");
        check.expect(global.readDword("Enabled") == 1u, "reads the machine database");
        // The key was written below Software\Classes of the machine's root; reading it through
        // HKEY_CLASSES_ROOT checks that the merged view works without write access.
        check.expect(Key::open(HKEY_CLASSES_ROOT, clsid).readString("") == "machine.so", "reads the machine's classes");
        check.expect(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Trevalon", 0, KEY_WRITE, &key) == ERROR_ACCESS_DENIED,
                     "opening for writing is refused");
        check.expect(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr) == ERROR_ACCESS_DENIED,
                     "creating a key is refused");
        // Uses the predefined root handle itself, which no earlier open call had a chance to
        // refuse.
        check.expect(RegSetValueEx(HKEY_LOCAL_MACHINE, "Value", 0, REG_DWORD, one, 4) == ERROR_ACCESS_DENIED,
                     "writing through the root is refused");
        check.expect(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Trevalon") == ERROR_ACCESS_DENIED,
                     "deleting is refused");
        check.expect(RegCreateKeyEx(HKEY_CLASSES_ROOT, "CLSID\\{New}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr) == ERROR_ACCESS_DENIED,
                     "a new class key goes to the machine and is refused");
        // The counterpart to the refusals: this user can write where it owns the files, so the
        // errors above concern the machine's database alone.
        Key::create(HKEY_CURRENT_USER, "Software\\Mine").writeDword("Value", 1);
        check.expect(Key::open(HKEY_CURRENT_USER, "Software\\Mine").readDword("Value") == 1u,
                     "the user's own database works");
        return check.failures;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(kf::core::readFile(machineFile), before);

    // Without a machine database, and no right to make one, HKEY_LOCAL_MACHINE reads as empty.
    closeDatabases();
    fs::remove_all(machineFile.parent_path());
    const int emptyStatus = runAsNobody(nobody, [&] {
        ChildChecks check;
        HKEY key = nullptr;
        check.expect(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key) == ERROR_FILE_NOT_FOUND,
                     "no keys");
        char name[64];
        DWORD size = sizeof name;
        check.expect(RegEnumKeyEx(HKEY_LOCAL_MACHINE, 0, name, &size, nullptr, nullptr, nullptr, nullptr) ==
                         ERROR_NO_MORE_ITEMS,
                     "nothing to enumerate");
        check.expect(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr) == ERROR_ACCESS_DENIED,
                     "creating is refused");
        return check.failures;
    });
    EXPECT_EQ(emptyStatus, 0);
    // Neither the reads nor the refused create may leave a new database file behind.
    EXPECT_FALSE(fs::exists(machineFile));
}

// One writer process: writes its values one by one, reading back its own at once and the others' as
// they appear. Answers the number of faults.
int writeAndReadBack(int process, int processes, int values)
{
    ChildChecks check;
    Key key = Key::open(HKEY_CURRENT_USER, "Software\\Load", KEY_ALL_ACCESS);
    for (int n = 0; n < values; ++n) {
        const std::string name = "p" + std::to_string(process) + "-" + std::to_string(n);
        // Two bytes are enough for n below 65536: 1999 is 0x07CF and is stored as CF 07 00 00.
        const std::uint8_t data[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0, 0};
        const LONG written = RegSetValueEx(key.handle(), name.c_str(), 0, REG_DWORD, data, 4);
        check.expect(written == ERROR_SUCCESS, "write");
        check.expect(key.readDword(name) == static_cast<DWORD>(n), "own value reads back");
        // Another writer's value, some way behind this one: absent or right, never wrong or an error.
        const int other = (process + 1 + n % (processes - 1)) % processes;
        // The other writer is picked by an offset from 1 to processes - 1, so it is not this one;
        // that needs at least two processes. With four, process 1 at n = 5 gets (1 + 1 + 2) % 4 =
        // 0 and looks for "p0-2".
        const int behind = n / 2;
        const auto seen = readRaw(key.handle(), ("p" + std::to_string(other) + "-" + std::to_string(behind)).c_str());
        check.expect(seen.error == ERROR_FILE_NOT_FOUND ||
                         (seen.error == ERROR_SUCCESS && seen.data[0] == static_cast<std::uint8_t>(behind)),
                     "another process's value");
        // Ends a run that has gone wrong before it floods stderr; the closing loop has the same
        // bound and is then skipped.
        if (check.failures > 10) break;
    }
    for (int n = 0; n < values && check.failures <= 10; ++n)
        check.expect(key.readDword("p" + std::to_string(process) + "-" + std::to_string(n)) == static_cast<DWORD>(n),
                     "own value still there at the end");
    return check.failures;
}

// Four children write different names into one key at the same time, each with its own connection.
// Lost updates, lock errors that reach the caller and torn values would all show, either in a
// child's exit status or in the parent's count at the end.
TEST_F(RegistryTest, FourProcessesWritingTwoThousandValuesEachLoseNothing)
{
    constexpr int kProcesses = 4;
    constexpr int kValues = 2000;
    // Made before the fork because the writers open this key and do not create it.
    Key::create(HKEY_CURRENT_USER, "Software\\Load");
    closeDatabases(); // no connection crosses the fork

    // Works as a starting gate: a read on an empty pipe ends once the last write end is closed,
    // and the parent holds one until all children exist.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child's own copy of the write end would keep its read from ever ending.
            close(gate[1]);
            char go;
            (void)!read(gate[0], &go, 1); // returns when the parent closes its end: all start together
            int failures = 100;
            try {
                failures = writeAndReadBack(p, kProcesses, kValues);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "writer %d: %s\n", p, e.what());
            }
            std::fflush(stderr);
            _exit(std::min(failures, 100));
        }
        children.push_back(pid);
    }
    close(gate[0]);
    // Opens the gate. It has to come before the waits, or the parent would wait for children that
    // wait for it.
    close(gate[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer exit status " << status;
    }

    const auto values = Key::open(HKEY_CURRENT_USER, "Software\\Load").values();
    // The names differ between writers, so 4 times 2000 gives exactly 8000 values; a smaller count
    // means a lost write.
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kProcesses * kValues));
    std::vector<int> perProcess(kProcesses);
    for (const auto& value : values) {
        // In "p2-1734" the character at index 1 is the writer and the text from index 3 the
        // number. One digit for the writer holds for up to ten processes.
        const int process = value.name[1] - '0';
        ++perProcess[static_cast<std::size_t>(process)];
        EXPECT_EQ(value.dword(), static_cast<DWORD>(std::stoi(value.name.substr(3)))) << value.name;
    }
    EXPECT_EQ(perProcess, std::vector<int>(kProcesses, kValues));
}

} // namespace

// The work on the small disk answers one string, which is judged afterwards: the exit status and
// output of a kfreg run, then the outcome of the write. A good answer starts with "0 kept", a line
// end and "80070070 ".
TEST_F(RegistryTest, FullDiskKeepsSettingsReadableAndRefusesWritesAsDiskFull)
{
    // Settings on a 2 MiB file system, written while there is space; then the disk is filled, a new
    // process reads them and this one writes again.
    const fs::path disk = root.path() / "small-disk";
    fs::create_directories(disk);
    const auto run = kf::testing::runOnSmallDisk(disk, 2 << 20, [&] {
        ::setenv("KEYFOLD_ROOT", (disk / "root").c_str(), 1);
        // The root folder has just changed, so connections to databases below the old one must not
        // be used again.
        closeDatabases();
        Key::create(HKEY_CURRENT_USER, "Software\\Full").writeString("Name", "kept");
        closeDatabases();  // the last connection to the user's database goes
        kf::testing::fillDisk(disk);
        int status = -1;
        // A separate process has to open the database from nothing with no space left, which a
        // connection kept open here would not test.
        const std::string read = kf::testing::programOutput({KFREG_PATH, "get", "HKCU\\Software\\Full", "Name"}, &status);
        try {
            // As large as the whole file system, so it cannot fit even if a few blocks are still
            // free.
            const std::string big(2 << 20, 'b');
            Key::create(HKEY_CURRENT_USER, "Software\\Full").writeBinary("Big", big.data(), big.size());
            // The word "written" in place of an error code makes the check of the prefix fail.
            return std::to_string(status) + " " + read + "written";
        } catch (const kf::core::HResultError& e) {
            char code[16];
            std::snprintf(code, sizeof code, "%08X ", static_cast<unsigned>(e.hresult()));
            return std::to_string(status) + " " + read + code + e.what();
        }
    });
    if (!run.ran) GTEST_SKIP() << run.skipReason;
    // The first line end is the one kfreg prints after the value; without any output there is
    // none, and the answer is shown as it is.
    const auto lineEnd = run.answer.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << run.answer;
    EXPECT_EQ(run.answer.substr(0, lineEnd), "0 kept") << "a new process reads its settings on a full disk";
    const std::string writeError = run.answer.substr(lineEnd + 1);
    // ERROR_DISK_FULL is 112, hexadecimal 70, in the low half of the HRESULT.
    EXPECT_TRUE(writeError.starts_with("80070070 ")) << "ERROR_DISK_FULL: " << writeError;
    EXPECT_NE(writeError.find("not enough space on the disk"), std::string::npos) << writeError;
}
