/*
 * Drives the registry functions and the Key wrapper against real databases, writing through one
 * path and checking through another: raw calls against Key methods, a whole subkey list against
 * single reads, the class view against the databases beneath it. The helpers reduce keys, values
 * and calls to plain lists and error codes, so expectations can be compared whole. Steps inside a
 * test build on each other: handles opened before a delete, counters read before a write, and
 * limit cases that read what earlier cases stored all depend on their order.
 */
#include "RegistryFixture.h"

#include "platform/core/HResult.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/RegFileTransfer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

using namespace kf::registry;
using kf::registry::testing::bytesOf;
using kf::registry::testing::RawValue;
using kf::registry::testing::readRaw;
using kf::registry::testing::writeRaw;

namespace {

using RegistryTest = kf::registry::testing::RegistryTest;

// The names of a key's subkeys, or of its values, by index until ERROR_NO_MORE_ITEMS.
std::vector<std::string> enumNames(HKEY key, bool ofValues)
{
    // One loop serves both kinds of name because the two enumeration calls take the same leading
    // arguments. The buffer holds 255 characters and a zero, so a longer name answers
    // ERROR_MORE_DATA and fails the test here.
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // The size goes in as the buffer's capacity and comes back as the name's length without
        // its zero, so it must be set again for each index. Left alone, a short name would shrink
        // the room offered to the next one.
        DWORD size = sizeof name;
        const LONG error = ofValues ? RegEnumValue(key, i, name, &size, nullptr, nullptr, nullptr, nullptr)
                                    : RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (error == ERROR_NO_MORE_ITEMS) return names;
        EXPECT_EQ(error, ERROR_SUCCESS);
        // EXPECT_EQ only records the failure. Without this return an error other than the end of
        // the list would repeat for each index and the loop would not end.
        if (error) return names;
        EXPECT_EQ(size, std::strlen(name));
        names.emplace_back(name);
    }
}

std::vector<std::string> enumKeys(HKEY key) { return enumNames(key, false); }
std::vector<std::string> enumValueNames(HKEY key) { return enumNames(key, true); }

// One key and one value are written under several spellings and must stay one. The non-ASCII pair
// is a capital and a small A with diaeresis in UTF-8, bytes C3 84 and C3 A4, so folding ASCII
// letters alone would make a second key here.
TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling)
{
    bool created = false;
    Key key = Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\\xC3\x84rger", &created);
    EXPECT_TRUE(created);
    key.writeDword("Level", 1);
    // Overwrites the value made as "Level" one line earlier: the data becomes 2, the name stays,
    // and the list below has one entry.
    key.writeDword("LEVEL", 2);

    HKEY again = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\trevalon\\KEYFOLD 4.0\\\xC3\xA4RGER\\", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &again, &disposition),
              ERROR_SUCCESS)
        << "trailing backslash, other case, non-ASCII letter in the other case";
    Key sameKey(again);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(sameKey.readDword("level"), 2u);
    const auto values = sameKey.values();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "Level") << "the name keeps the spelling it was first written with";
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, "software\\TREVALON").subkeyNames(),
              std::vector<std::string>{"Keyfold 4.0"});

    HKEY none = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Trevalon\\Missing", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
    // An empty name in the middle of a path is malformed, unlike the single trailing backslash
    // accepted above. The answer is a bad path rather than a missing key.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\\\Trevalon", 0, KEY_READ, &none), ERROR_BAD_PATHNAME);
    // Both failed opens must leave the caller's handle as it was, which is what lets createKey and
    // openKey below test the handle for null.
    EXPECT_EQ(none, nullptr);
}

// Subkeys are made in shuffled order to show that listing sorts them, while values follow the
// order in which they were made.
TEST_F(RegistryTest, SubkeysComeInNameOrderAndValuesInCreationOrder)
{
    Key key = Key::create(HKEY_CURRENT_USER, "Software\\Order");
    for (const char* name : {"beta", "Alpha", "_under", "GAMMA", "alpha2", "Zed", "10", "9"})
        Key::create(key.handle(), name);
    // Names compare as text, so "10" precedes "9". The underscore comes before the letters, which
    // holds only when letters are folded to lower case: its code 0x5F lies above "A" (0x41) but
    // below "a" (0x61).
    const std::vector<std::string> byName = {"10", "9", "_under", "Alpha", "alpha2", "beta", "GAMMA", "Zed"};
    EXPECT_EQ(enumKeys(key.handle()), byName);
    EXPECT_TRUE(std::is_sorted(byName.begin(), byName.end(),
                               [](const auto& a, const auto& b) { return kf::core::compareNoCase(a, b) < 0; }))
        << "the order is that of the case-insensitive comparison everyone else uses";

    // The list goes z, a, m; writing "A" changes nothing in it; the delete leaves a, m; the new z
    // makes a, m, z.
    for (const char* name : {"z", "a", "m"}) key.writeDword(name, 1);
    key.writeDword("A", 2);  // written again: keeps its place
    key.deleteValue("z");
    key.writeDword("z", 3);  // deleted and made again: goes to the end
    EXPECT_EQ(enumValueNames(key.handle()), (std::vector<std::string>{"a", "m", "z"}));
    EXPECT_EQ(enumValueNames(key.handle()), (std::vector<std::string>{"a", "m", "z"}))
        << "stable while nothing changes";

    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    // Gives the maxima one clear owner: the name has 12 characters, and the text has 10 characters
    // plus its zero, 11 bytes. Name lengths leave the zero out while data sizes include it. The
    // longest subkey names, "_under" and "alpha2", have 6.
    key.writeString("longest name", "0123456789");
    ASSERT_EQ(RegQueryInfoKey(key.handle(), nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                              &maxValueName, &maxValue, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 8u);
    EXPECT_EQ(maxSubKey, 6u);
    EXPECT_EQ(values, 4u);
    EXPECT_EQ(maxValueName, 12u);
    EXPECT_EQ(maxValue, 11u);
}

// Names of a subkey list and the values of each, for comparing with what key-by-key reading gives.
std::vector<std::pair<std::string, std::vector<std::string>>> outline(const std::vector<Subkey>& subkeys)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> result;
    for (const Subkey& subkey : subkeys) {
        // The reference is used only until the next emplace_back, which may move the entries.
        auto& entry = result.emplace_back(subkey.name, std::vector<std::string>{});
        // A value that does not read as text shows as "?", so it still takes its place in the list
        // instead of vanishing from the comparison.
        for (const Value& value : subkey.values) entry.second.push_back(value.name + "=" + value.text().value_or("?"));
    }
    return result;
}

// The list returned by subkeys() must carry each child's values, without the grandchild "Below"
// and without the value "Own" that belongs to the parent.
TEST_F(RegistryTest, SubkeysWithTheirValuesReadAsKeyByKey)
{
    Key profiles = Key::create(HKEY_CURRENT_USER, "Software\\Profiles");
    Key::create(profiles.handle(), "beta").writeString("Name", "B");
    Key alpha = Key::create(profiles.handle(), "Alpha");
    alpha.writeString("Link", "folder");
    alpha.writeString("Name", "A");
    alpha.writeString("link", "again"); // written again: keeps its place and first spelling
    Key::create(profiles.handle(), "Alpha\\Below").writeString("Deep", "not listed");
    Key::create(profiles.handle(), "empty");
    profiles.writeString("Own", "not a subkey's");

    using Outline = std::vector<std::pair<std::string, std::vector<std::string>>>;
    EXPECT_EQ(outline(profiles.subkeys()),
              (Outline{{"Alpha", {"Link=again", "Name=A"}}, {"beta", {"Name=B"}}, {"empty", {}}}))
        << "one level only, names in name order, values in creation order";
    EXPECT_TRUE(Key::create(HKEY_CURRENT_USER, "Software\\Leaf").subkeys().empty());
    // An empty path opens the root itself, so the list holds the root's own children.
    EXPECT_EQ(outline(Key::open(HKEY_USERS, "").subkeys()).size(), 1u) << "HKEY_USERS' one key is the user";
}

// The size argument is checked on the three outcomes: on success it is the stored size, on a short
// buffer the size needed, and for an absent value it keeps what the caller passed in.
TEST_F(RegistryTest, ValuesLargerThanTheCallersBufferAnswerMoreDataWithTheSizeNeeded)
{
    Key key = Key::create(HKEY_CURRENT_USER, "Software\\Sizes");
    const std::string chars255(255, 'x');
    const std::string chars256(256, 'y');
    key.writeString("Fits", chars255);                                   // 255 characters + zero = 256 bytes
    key.writeString("TooLong", chars256);                                // 257 bytes
    key.writeBinary("NoZero", chars256.data(), chars256.size(), REG_SZ); // 256 bytes, written without zero

    // "size" is what the size variable must hold after the call, which starts with 256 in each
    // case.
    struct SizeCase {
        const char* why;
        const char* name;
        LONG answer;
        DWORD size;
    };
    const SizeCase cases[] = {
        {"the stored zero counts and fits", "Fits", ERROR_SUCCESS, 256},
        {"one character more does not fit", "TooLong", ERROR_MORE_DATA, 257},
        {"a text stored without zero is its characters alone", "NoZero", ERROR_SUCCESS, 256},
        {"absent", "Missing", ERROR_FILE_NOT_FOUND, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The filler byte occurs in none of the stored texts, so even a partial copy into the
        // buffer would show.
        std::vector<std::uint8_t> buffer(256, 0xEE);
        DWORD size = 256;
        DWORD type = 0;
        EXPECT_EQ(RegQueryValueEx(key.handle(), c.name, nullptr, &type, buffer.data(), &size), c.answer);
        EXPECT_EQ(size, c.size);
        if (c.answer == ERROR_MORE_DATA) {
            EXPECT_EQ(buffer, std::vector<std::uint8_t>(256, 0xEE)) << "nothing copied";
        }
        DWORD needed = 0;
        // An absent value has no size to ask for, so the second query is left out for it.
        if (c.answer != ERROR_FILE_NOT_FOUND) {
            EXPECT_EQ(RegQueryValueEx(key.handle(), c.name, nullptr, nullptr, nullptr, &needed), ERROR_SUCCESS);
            EXPECT_EQ(needed, c.size) << "null data answers the size alone";
        }
    }

    char name[16];
    // Four bytes hold the letters of "Fits" but not its zero. On this failure the count includes
    // the zero, 5, while a successful enumeration reports the length without it, as enumNames
    // checks. Index 0 is "Fits" because it was written first.
    DWORD nameSize = 4;
    DWORD dataSize = 0;
    EXPECT_EQ(RegEnumValue(key.handle(), 0, name, &nameSize, nullptr, nullptr, nullptr, &dataSize), ERROR_MORE_DATA);
    EXPECT_EQ(nameSize, 5u) << "\"Fits\" and its zero";
    Key::create(key.handle(), "LongName");
    // The same edge for a key name: "LongName" has 8 characters and needs 9 bytes.
    nameSize = 8;
    EXPECT_EQ(RegEnumKeyEx(key.handle(), 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(nameSize, 9u);
}

// Writes values of many types and shapes, drops the connections, and compares error, type and
// bytes in one go through RawValue. A zero that was added, removed or cut at would change the
// bytes and fail.
TEST_F(RegistryTest, ValuesKeepTheExactBytesAndTypeTheirWriterGave)
{
    struct ValueCase {
        const char* why;
        const char* name;
        DWORD type;
        std::vector<std::uint8_t> data;
    };
    std::vector<std::uint8_t> large(200000);
    // Neighbouring bytes differ and all 256 byte values occur, because 7 is odd and i * 7 runs
    // through each of them before repeating. Lost, swapped or zero-terminated stretches therefore
    // show.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
    // Texts with zeros inside carry an explicit length, since a string_view made from the bare
    // literal would end at the first zero. "a\0bc\0\0" is 6 bytes: two texts with their zeros,
    // then the zero that closes the list.
    const ValueCase cases[] = {
        {"text with its zero", "WithZero", REG_SZ, bytesOf(std::string_view("abc\0", 4))},
        {"text without its zero", "NoZero", REG_SZ, bytesOf("abc")},
        {"expandable text", "Expand", REG_EXPAND_SZ, bytesOf(std::string_view("%TEMP%\\x\0", 9))},
        {"text list", "Multi", REG_MULTI_SZ, bytesOf(std::string_view("a\0bc\0\0", 6))},
        {"number, little-endian", "Dword", REG_DWORD, {0x0A, 0x00, 0x00, 0x80}},
        {"binary with zeros", "Binary", REG_BINARY, {0, 1, 0, 255}},
        {"empty binary", "Empty", REG_BINARY, {}},
        {"typeless", "None", REG_NONE, {1, 2}},
        {"a type this layer does not name", "Qword", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"large", "Large", REG_BINARY, large},
        {"the default value", "", REG_SZ, bytesOf(std::string_view("LINKENGINE\0", 11))},
    };
    Key key = Key::create(HKEY_CURRENT_USER, "Software\\Bytes");
    for (const auto& c : cases) ASSERT_EQ(writeRaw(key.handle(), c.name, c.type, c.data), ERROR_SUCCESS) << c.why;
    closeDatabases(); // read back through a fresh connection
    Key reopened = Key::open(HKEY_CURRENT_USER, "Software\\Bytes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(readRaw(reopened.handle(), c.name), (RawValue{ERROR_SUCCESS, c.type, c.data}));
    }
    EXPECT_EQ(readRaw(reopened.handle(), nullptr), readRaw(reopened.handle(), "")) << "null name is the default value";
    // The typed readers interpret the bytes the raw calls stored: 0A 00 00 80 with the lowest byte
    // first is 0x8000000A, whose top bit must survive as unsigned.
    EXPECT_EQ(reopened.readDword("Dword"), 0x8000000Au);
    EXPECT_EQ(reopened.readString("NoZero"), "abc");
    EXPECT_EQ(reopened.readValue("Multi")->multiText(), (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(reopened.readDword("Binary"), std::nullopt) << "another type counts as absent";
}

// Deletion is tried on a small product tree: first the call that refuses a key with subkeys, then
// the one that removes a whole branch, then the one that empties a key and keeps it.
TEST_F(RegistryTest, DeleteTreeRemovesTheKeyWithEverythingBelowAndNothingElse)
{
    Key product = Key::create(HKEY_CURRENT_USER, "Software\\Product");
    Key::create(product.handle(), "Scanner\\ScanProfiles\\*one*").writeString("Name", "one");
    Key::create(product.handle(), "Scanner\\EventProfiles").writeDword("Flags", 1);
    // The sibling's name begins with the deleted key's name. Matching by leading text instead of
    // by whole path components would take it along.
    Key sibling = Key::create(product.handle(), "Scanner2");
    sibling.writeDword("Kept", 7);
    // Opened before the delete so that the handle outlives its key; the ERROR_KEY_DELETED checks
    // below depend on it.
    Key deep = Key::open(product.handle(), "Scanner\\ScanProfiles\\*one*", KEY_ALL_ACCESS);

    EXPECT_EQ(RegDeleteKey(product.handle(), "Scanner"), ERROR_ACCESS_DENIED) << "a key with subkeys";
    EXPECT_EQ(RegDeleteTree(product.handle(), "Scanner"), ERROR_SUCCESS);
    EXPECT_EQ(product.subkeyNames(), std::vector<std::string>{"Scanner2"});
    EXPECT_EQ(sibling.readDword("Kept"), 7u);
    EXPECT_EQ(RegDeleteTree(product.handle(), "Scanner"), ERROR_FILE_NOT_FOUND);

    // A handle to a deleted key fails rather than writing into nowhere.
    EXPECT_EQ(writeRaw(deep.handle(), "Name", REG_SZ, bytesOf("x")), ERROR_KEY_DELETED);
    EXPECT_EQ(readRaw(deep.handle(), "Name").error, ERROR_KEY_DELETED);
    HKEY below = nullptr;
    EXPECT_EQ(RegCreateKeyEx(deep.handle(), "Below", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
              ERROR_KEY_DELETED);

    // Without a subkey: everything below the key goes, the key stays.
    Key::create(sibling.handle(), "Child");
    // A null subkey means the key of the handle itself. Its value "Kept" goes too, not just the
    // child.
    EXPECT_EQ(RegDeleteTree(sibling.handle(), nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(Key::tryOpen(product.handle(), "Scanner2"));
    EXPECT_TRUE(sibling.values().empty());
    EXPECT_TRUE(sibling.subkeyNames().empty());
    // Succeeds because the key has no subkeys left; with "Child" still there it would answer like
    // "Scanner" above.
    EXPECT_EQ(RegDeleteKey(product.handle(), "Scanner2"), ERROR_SUCCESS);
    // The empty path names the root itself.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED) << "a root is never deleted";
}

// Copying overlays the source on the target: shared values take the source's data, and what only
// the target has stays. The source has ten scanner keys with 99 profiles each, 10 + 990 = 1000
// keys below its top.
TEST_F(RegistryTest, CopyTreeMergesAThousandKeysInOneTransaction)
{
    Key source = Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0");
    const std::vector<std::uint8_t> large(100000, 0x5A);
    for (int scanner = 0; scanner < 10; ++scanner) {
        for (int profile = 0; profile < 99; ++profile) {
            Key key = Key::create(source.handle(), "S" + std::to_string(scanner) + "\\P" + std::to_string(profile));
            // Makes each profile's number tell where it came from: S9\P98 holds 998 and S1\P98
            // holds 198, so a value copied to the wrong key is noticed.
            key.writeDword("Index", static_cast<DWORD>(scanner * 100 + profile));
        }
    }
    Key::create(source.handle(), "S0").writeBinary("Large", large.data(), large.size());
    source.writeString("Shared", "from source");

    Key backup = Key::create(HKEY_CURRENT_USER, "Software\\Trevalon Backup");
    backup.writeString("Shared", "old");
    backup.writeString("OnlyInBackup", "stays");
    // Exists on both sides with different values, so after the copy it must hold both "Extra" and
    // "Index".
    Key::create(backup.handle(), "S0\\P0").writeDword("Extra", 1);
    Key::create(backup.handle(), "Gone from source").writeDword("Extra", 2);

    // Read after the setup writes and directly before the copy, so the difference of one belongs
    // to the copy alone.
    const std::uint64_t before = changeCounter(HKEY_CURRENT_USER);
    ASSERT_EQ(RegCopyTree(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0", backup.handle()), ERROR_SUCCESS);
    EXPECT_EQ(changeCounter(HKEY_CURRENT_USER), before + 1) << "one transaction";
    EXPECT_EQ(RegFlushKey(backup.handle()), ERROR_SUCCESS);

    EXPECT_EQ(backup.readString("Shared"), "from source");
    EXPECT_EQ(backup.readString("OnlyInBackup"), "stays");
    EXPECT_EQ(Key::open(backup.handle(), "Gone from source").readDword("Extra"), 2u);
    Key p0 = Key::open(backup.handle(), "s0\\p0");
    EXPECT_EQ(p0.readDword("Extra"), 1u);
    EXPECT_EQ(p0.readDword("Index"), 0u);
    EXPECT_EQ(Key::open(backup.handle(), "S9\\P98").readDword("Index"), 998u);
    EXPECT_EQ(Key::open(backup.handle(), "S0").readValue("Large")->data, large) << "values of any size are copied";
    // Counts each key under the backup with its children: ten times 1 + 99, then 1 + 0 for "Gone
    // from source".
    std::size_t keys = 0;
    for (const auto& scanner : backup.subkeyNames())
        keys += 1 + Key::open(backup.handle(), scanner).subkeyNames().size();
    EXPECT_EQ(keys, 1000u + 1u) << "ten scanners with 99 profiles each, and the key only the backup had";

    // Copying a tree into a key inside itself copies what was there before the copy began.
    Key s1 = Key::open(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\S1", KEY_ALL_ACCESS);
    // The target lies inside the source and already exists, empty, when the copy starts. So the
    // copy holds an empty P0\Copy of its own; reading back its own writes would instead nest
    // P0\Copy without end.
    Key inner = Key::create(s1.handle(), "P0\\Copy");
    ASSERT_EQ(RegCopyTree(s1.handle(), nullptr, inner.handle()), ERROR_SUCCESS);
    EXPECT_EQ(Key::open(inner.handle(), "P0\\Copy").subkeyNames(), std::vector<std::string>{});
    EXPECT_EQ(Key::open(inner.handle(), "P98").readDword("Index"), 198u);
}

// A reader can tell from the counter whether anything changed, so reads and creating a key that
// already exists must leave it alone.
TEST_F(RegistryTest, ChangeCounterMovesOnWritesOnly)
{
    Key key = Key::create(HKEY_CURRENT_USER, "Software\\Counter");
    // The three starting values are taken after the key is made, because making it is itself a
    // write.
    const std::uint64_t user = changeCounter(HKEY_CURRENT_USER);
    const std::uint64_t machine = changeCounter(HKEY_LOCAL_MACHINE);
    const std::uint64_t classes = changeCounter(HKEY_CLASSES_ROOT);

    (void)key.readDword("Missing");
    (void)key.subkeyNames();
    Key::create(HKEY_CURRENT_USER, "Software\\Counter"); // exists: nothing written
    EXPECT_EQ(changeCounter(HKEY_CURRENT_USER), user);

    key.writeDword("Value", 1);
    EXPECT_GT(changeCounter(HKEY_CURRENT_USER), user);
    // The user's and the machine's databases count separately: a user write must not show as a
    // machine change.
    EXPECT_EQ(changeCounter(HKEY_LOCAL_MACHINE), machine);
    EXPECT_GT(changeCounter(HKEY_USERS), user) << "HKEY_USERS holds the same user";
    Key::create(HKEY_LOCAL_MACHINE, "Software\\X").writeDword("Value", 1);
    EXPECT_GT(changeCounter(HKEY_LOCAL_MACHINE), machine);
    EXPECT_GT(changeCounter(HKEY_CLASSES_ROOT), classes) << "the class view changes with either database";
}

// The same class is registered for the machine and for the user with different values and
// spellings, and the merged view is then read by handle, by path and as a list, with writes
// through the view at the end.
TEST_F(RegistryTest, ClassesRootShowsTheUsersClassesOverTheMachines)
{
    const std::string server = "CLSID\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\\InprocServer32";
    const std::string machineSpelling = "Clsid\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\\InprocServer32";
    Key machineServer = Key::create(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + machineSpelling);
    machineServer.writeString("", "machine.so");
    machineServer.writeString("ThreadingModel", "Both");
    Key::create(HKEY_LOCAL_MACHINE, "Software\\Classes\\.kf4");
    Key::create(HKEY_CURRENT_USER, "Software\\Classes\\" + server).writeString("", "user.so");
    // Lands in the user's existing "CLSID" key despite the lower-case spelling, so the view still
    // shows a single name for it.
    Key::create(HKEY_CURRENT_USER, "Software\\Classes\\clsid\\UserOnly");

    Key merged = Key::open(HKEY_CLASSES_ROOT, server);
    EXPECT_EQ(merged.readString(""), "user.so");
    EXPECT_EQ(merged.readString("ThreadingModel"), "Both");
    // Three stored values make two: the default value exists in both layers and the user's hides
    // the machine's.
    EXPECT_EQ(merged.values().size(), 2u);
    EXPECT_EQ(enumKeys(HKEY_CLASSES_ROOT), (std::vector<std::string>{".kf4", "CLSID"}))
        << "one name per key, in the user's spelling";
    // Merges children across the layers as well: "UserOnly" is the user's alone, the other is in
    // both. Letters sort before the brace.
    EXPECT_EQ(Key::open(HKEY_CLASSES_ROOT, "clsid").subkeyNames(),
              (std::vector<std::string>{"UserOnly", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"}));
    // A key found in one database alone opens from that one; a key in neither is not found.
    EXPECT_TRUE(Key::tryOpen(HKEY_CLASSES_ROOT, ".kf4"));
    EXPECT_TRUE(Key::tryOpen(HKEY_CLASSES_ROOT, "CLSID\\UserOnly"));
    EXPECT_FALSE(Key::tryOpen(HKEY_CLASSES_ROOT, "CLSID\\Nowhere"));
    EXPECT_FALSE(Key::tryOpen(HKEY_CLASSES_ROOT, ".kf4\\Nowhere"));
    // A value read by its key's path, without opening the key, comes from the same layers.
    EXPECT_EQ(Key::tryReadValue(HKEY_CLASSES_ROOT, server, "")->text(), "user.so");
    EXPECT_EQ(Key::tryReadValue(HKEY_CLASSES_ROOT, server, "threadingmodel")->text(), "Both")
        << "the user's key lacks it: the machine's answers";
    EXPECT_FALSE(Key::tryReadValue(HKEY_CLASSES_ROOT, server, "Missing"));
    EXPECT_FALSE(Key::tryReadValue(HKEY_CLASSES_ROOT, "CLSID\\Nowhere", ""));
    // Paths that name one database directly skip the merge, so each layer still answers with its
    // own value.
    EXPECT_EQ(Key::tryReadValue(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + server, "")->text(), "machine.so");
    EXPECT_EQ(Key::tryReadValue(HKEY_USERS, kf::core::userSidText() + "\\Software\\Classes\\" + server, "")->text(),
              "user.so");
    // Read with their values at once, the merged view is the same.
    const auto classes = Key::open(HKEY_CLASSES_ROOT, "CLSID\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}").subkeys();
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0].name, "InprocServer32") << "the user's spelling";
    ASSERT_EQ(classes[0].values.size(), 2u);
    // The default value comes first here, then the one only the machine's key holds.
    EXPECT_EQ(classes[0].values[0].text(), "user.so");
    EXPECT_EQ(classes[0].values[1].text(), "Both");

    // New keys go to the machine's class table; values of a key the user has go to the user's.
    Key::create(HKEY_CLASSES_ROOT, ".kf4\\ShellNew").writeString("", "new");
    EXPECT_TRUE(Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Classes\\.kf4\\ShellNew"));
    // The key exists in both layers, so opening it through the view and writing changes the user's
    // copy. From then on the user's "Apartment" hides the machine's "Both", which stays as it was.
    Key::create(HKEY_CLASSES_ROOT, server).writeString("ThreadingModel", "Apartment");
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, "Software\\Classes\\" + server).readString("ThreadingModel"), "Apartment");
    EXPECT_EQ(machineServer.readString("ThreadingModel"), "Both");
}

// The user's key under HKEY_USERS is another path to the HKEY_CURRENT_USER data, so a write
// through either is visible through the other.
TEST_F(RegistryTest, UsersRootHoldsTheCurrentUserAlone)
{
    const std::string sid = kf::core::userSidText();
    Key::create(HKEY_CURRENT_USER, "Software\\Trevalon").writeDword("Seen", 5);
    EXPECT_EQ(enumKeys(HKEY_USERS), std::vector<std::string>{sid});
    EXPECT_EQ(Key::open(HKEY_USERS, sid + "\\Software\\Trevalon").readDword("Seen"), 5u);
    Key::create(HKEY_USERS, sid + "\\Software\\FromUsers");
    EXPECT_TRUE(Key::tryOpen(HKEY_CURRENT_USER, "Software\\FromUsers"));

    HKEY key = nullptr;
    // Any other account's name is absent when opened and refused when created, so no second user
    // can appear under this root.
    EXPECT_EQ(RegOpenKeyEx(HKEY_USERS, "S-1-5-18", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyEx(HKEY_USERS, "S-1-5-18", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
}

// Rights belong to the handle: the value was written through one handle, and a second one opened
// with KEY_READ on the same key cannot set, delete or create.
TEST_F(RegistryTest, ReadHandlesRefuseWrites)
{
    Key::create(HKEY_CURRENT_USER, "Software\\Rights").writeDword("Value", 1);
    Key reader = Key::open(HKEY_CURRENT_USER, "Software\\Rights", KEY_READ);
    EXPECT_EQ(writeRaw(reader.handle(), "Value", REG_DWORD, {2, 0, 0, 0}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(reader.handle(), "Value"), ERROR_ACCESS_DENIED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyEx(reader.handle(), "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_ACCESS_DENIED);
    // Shows that the refused set and delete left the stored value untouched, and that reading
    // through the handle still works.
    EXPECT_EQ(reader.readDword("Value"), 1u);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_THROW(Key().readDword("Value"), kf::core::HResultError) << "an empty Key";
}

// Four threads write and read back through one shared handle while also creating keys of their
// own, so use of the handle and opening of new ones overlap.
TEST_F(RegistryTest, OneHandleServesSeveralThreadsAtOnce)
{
    Key shared = Key::create(HKEY_CURRENT_USER, "Software\\Threads");
    constexpr int kThreads = 4;
    constexpr int kValues = 150;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counts need no lock; they are read after the
    // joins.
    std::vector<int> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // The thread's number is captured by value because the loop changes it while the threads
        // run. The rest is captured by reference and outlives them, since they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kValues; ++i) {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                const std::uint8_t data[4] = {static_cast<std::uint8_t>(i), 0, 0, 0};
                if (RegSetValueEx(shared.handle(), name.c_str(), 0, REG_DWORD, data, 4) != ERROR_SUCCESS) ++failures[t];
                const std::vector<std::uint8_t> written(data, data + 4);
                if (readRaw(shared.handle(), name.c_str()).data != written) ++failures[t];
                Key own = Key::create(HKEY_CURRENT_USER, "Software\\Threads\\" + std::to_string(t));
                // "Missing" is not written anywhere, so an answer here would mean data from
                // another key.
                if (own.readDword("Missing")) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    // Names such as "t0-0" and "t3-149" do not collide, so 4 * 150 = 600 values must remain; fewer
    // would mean a lost write.
    EXPECT_EQ(shared.values().size(), static_cast<std::size_t>(kThreads * kValues));
}

// "d\d\...": a path of count levels.
std::string levels(std::size_t count)
{
    // Starts with one level and adds count - 1 more: levels(3) is "d\d\d". The count must be at
    // least 1, as 0 gives one level too.
    std::string path = "d";
    for (std::size_t i = 1; i < count; ++i) path += "\\d";
    return path;
}

LONG createKey(HKEY parent, const std::string& path)
{
    // The handle starts as null and is closed only if the call filled it in, so a refused path
    // leaves nothing to close and the caller gets the error code alone.
    HKEY key = nullptr;
    const LONG error = RegCreateKeyEx(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (key) RegCloseKey(key);
    return error;
}

LONG openKey(HKEY parent, const std::string& path)
{
    // As createKey, but leaves the database unchanged, so it tells whether a path exists or is
    // refused.
    HKEY key = nullptr;
    const LONG error = RegOpenKeyEx(parent, path.c_str(), 0, KEY_READ, &key);
    if (key) RegCloseKey(key);
    return error;
}

// What one function stores, an export file must give back: every function that takes a name or a path
// holds it to the registry's limits, at the limit and one past it.
TEST_F(RegistryTest, NamesAndPathsPastTheLimitsAreRefusedByEveryFunction)
{
    constexpr LONG kStored = ERROR_SUCCESS;
    constexpr LONG kRefused = ERROR_INVALID_PARAMETER;
    const std::string fax = "\xF0\x9F\x93\xA0"; // one character, two UTF-16 units
    // Lengths count in UTF-16 units: 127 characters of 2 units are 254, and an "x" makes 255 while
    // one more pair makes 256. wide256 must be taken before the "x" is added. In UTF-8 wide255 is
    // 509 bytes, so a limit counted in bytes would wrongly refuse it.
    std::string wide255, wide256;
    for (int i = 0; i < 127; ++i) wide255 += fax;
    wide256 = wide255 + fax;
    wide255 += "x";
    const std::string key255(255, 'k'), key256(256, 'k');
    const std::string value16383(16383, 'v'), value16384(16384, 'v');
    const Key top = Key::create(HKEY_CURRENT_USER, "Software\\Limits");
    // A plain copy of the handle that "top" owns, so "top" must live as long as the cases that use
    // it.
    const HKEY t = top.handle();
    const HKEY classes = HKEY_CLASSES_ROOT;
    // "Software\Limits" is itself two levels, hence 2 + 500. This key and the next two lie on one
    // chain of "d" keys, each a continuation of the one before.
    const Key deep = Key::create(t, levels(500));        // 502 levels below the root
    const Key copyInto = Key::create(t, levels(507));    // 509 levels
    const Key copyTooDeep = Key::create(t, levels(508)); // 510 levels
    // The copied part is the three levels below "Source": under a key 509 down it ends at 512,
    // under one 510 down it would reach 513.
    Key::create(HKEY_CURRENT_USER, "Software\\Source\\s\\s\\s");
    const std::uint8_t one[4] = {1, 0, 0, 0};
    const auto setValue = [&](const std::string& name) {
        return RegSetValueEx(t, name.c_str(), 0, REG_DWORD, one, sizeof one);
    };
    const auto queryValue = [&](const std::string& name) {
        DWORD size = 0;
        return RegQueryValueEx(t, name.c_str(), nullptr, nullptr, nullptr, &size);
    };
    // tryReadValue reports an absent value as empty and a refused name by throwing. Both are
    // turned into Win32 codes here so that it fits the same table as the raw functions.
    const auto readByPath = [&](const std::string& name) -> LONG {
        try {
            return Key::tryReadValue(HKEY_CURRENT_USER, "Software\\Limits", name) ? kStored : ERROR_FILE_NOT_FOUND;
        } catch (const kf::core::HResultError& e) {
            return static_cast<LONG>(win32FromHResult(e.hresult()));
        }
    };
    const auto copyTree = [&](const Key& into) {
        return RegCopyTree(HKEY_CURRENT_USER, "Software\\Source", into.handle());
    };

    // The call is stored and run later in the loop, not while the table is built, so the cases
    // take effect strictly in table order.
    struct LimitCase {
        const char* why;
        std::function<LONG()> call;
        LONG expected;
    };
    // Order matters: opening 512 levels, and querying or reading the value name of 16383
    // characters, succeed only because earlier cases created them. The class view starts two
    // levels down, so 510 levels there reach 512 and 511 are one too many.
    const LimitCase cases[] = {
        {"create: key name of 255 characters", [&] { return createKey(t, key255); }, kStored},
        {"create: key name of 256 characters", [&] { return createKey(t, key256); }, kRefused},
        {"create: key name of 100,000 characters", [&] { return createKey(t, std::string(100000, 'k')); }, kRefused},
        {"create: key name of 255 UTF-16 units", [&] { return createKey(t, wide255); }, kStored},
        {"create: key name of 256 UTF-16 units", [&] { return createKey(t, wide256); }, kRefused},
        {"create: long name under a new parent", [&] { return createKey(t, "new\\" + key256); }, kRefused},
        {"create: 512 levels below the root", [&] { return createKey(t, levels(510)); }, kStored},
        {"create: 513 levels below the root", [&] { return createKey(t, levels(511)); }, kRefused},
        {"create: 10 levels below a key 502 down", [&] { return createKey(deep.handle(), levels(10)); }, kStored},
        {"create: 11 levels below a key 502 down", [&] { return createKey(deep.handle(), levels(11)); }, kRefused},
        // The class view lies below "Software\Classes" of its databases.
        {"create: 510 levels below the class view", [&] { return createKey(classes, levels(510)); }, kStored},
        {"create: 511 levels below the class view", [&] { return createKey(classes, levels(511)); }, kRefused},
        {"open: key name of 256 characters", [&] { return openKey(t, key256); }, kRefused},
        {"open: 512 levels below the root", [&] { return openKey(t, levels(510)); }, kStored},
        {"open: 513 levels below the root", [&] { return openKey(t, levels(511)); }, kRefused},
        {"set: value name of 16383 characters", [&] { return setValue(value16383); }, kStored},
        {"set: value name of 16384 characters", [&] { return setValue(value16384); }, kRefused},
        {"set: value name of 20,000 characters", [&] { return setValue(std::string(20000, 'v')); }, kRefused},
        {"query: value name of 16383 characters", [&] { return queryValue(value16383); }, kStored},
        {"query: value name of 16384 characters", [&] { return queryValue(value16384); }, kRefused},
        {"delete: value name of 16384 characters", [&] { return RegDeleteValue(t, value16384.c_str()); }, kRefused},
        {"read by path: value name of 16383 characters", [&] { return readByPath(value16383); }, kStored},
        {"read by path: value name of 16384 characters", [&] { return readByPath(value16384); }, kRefused},
        {"copy: a tree 3 deep into a key 509 down", [&] { return copyTree(copyInto); }, kStored},
        {"copy: a tree 3 deep into a key 510 down", [&] { return copyTree(copyTooDeep); }, kRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.call(), c.expected);
    }

    // Nothing past a limit was stored, not even a parent on its way.
    EXPECT_EQ(top.subkeyNames(), (std::vector<std::string>{"d", key255, wide255}));
    ASSERT_EQ(top.values().size(), 1u);
    EXPECT_EQ(top.values()[0].name, value16383);
    EXPECT_TRUE(Key::open(t, levels(510)).subkeyNames().empty()) << "512 levels and no more";
    EXPECT_TRUE(Key::open(HKEY_CLASSES_ROOT, levels(510)).subkeyNames().empty());
    // "d" was there already as the next link of the chain; "s" is what the accepted copy brought.
    EXPECT_EQ(copyInto.subkeyNames(), (std::vector<std::string>{"d", "s"}));
    EXPECT_EQ(copyTooDeep.subkeyNames(), std::vector<std::string>{"d"}) << "a refused copy writes nothing";
    // And what was stored reads back from its export text.
    for (const char* path : {"HKEY_CURRENT_USER\\Software\\Limits", "HKEY_LOCAL_MACHINE\\Software\\Classes\\d"}) {
        SCOPED_TRACE(path);
        EXPECT_NO_THROW(parseRegFile(formatRegFile(exportTree(path))));
    }
}

} // namespace
