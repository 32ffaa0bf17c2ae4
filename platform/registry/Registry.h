#pragma once
// The registry: keys with typed values below four roots, kept in SQLite databases shared by every
// process of the user. The functions keep the names, arguments and error codes that component code is
// written against; Key is the owning C++ handle used by our own code.
//
// Roots: HKEY_CURRENT_USER is the user's database, HKEY_LOCAL_MACHINE the installation's (it holds the
// class table below "Software\Classes"), HKEY_CLASSES_ROOT the merged view of the user's
// "Software\Classes" over the machine's, HKEY_USERS holds one key, the user's identity text, which is
// HKEY_CURRENT_USER. Key paths use "\" as separator; names are case-insensitive and keep the case they
// were first written with. Every function answers a Win32 error code (ERROR_SUCCESS on success). A key name
// or value name beyond its limit below, or a key path that reaches more than kMaxKeyDepth levels below its
// database's root, is refused with ERROR_INVALID_PARAMETER by every function that takes one; keys below
// HKEY_CLASSES_ROOT lie two levels down, below "Software\Classes".
#include "platform/core/HResult.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RegistryKeyHandle;
using HKEY = RegistryKeyHandle*;

extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;
extern const HKEY HKEY_USERS;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights: only the read/write distinction binds.
constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr DWORD KEY_NOTIFY = 0x0010;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD KEY_WOW64_64KEY = 0x0100;
constexpr DWORD KEY_WOW64_32KEY = 0x0200;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key (ERROR_FILE_NOT_FOUND when absent). subKey may be null or empty (a new handle
// to key itself) and may end with "\".
LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, DWORD access, HKEY* result);
// Opens or creates a key with its missing parents; disposition (may be null) answers
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. className and security are ignored.
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, const char* className, DWORD options,
                    DWORD access, const void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);

// Reads a value; name null or "" is the default value. With data null answers the size in *size.
// When *size is smaller than the value, answers ERROR_MORE_DATA and the size needed in *size.
LONG RegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, std::uint8_t* data, DWORD* size);
// Stores exactly size bytes of data with the given type.
LONG RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const std::uint8_t* data, DWORD size);
LONG RegDeleteValue(HKEY key, const char* name);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some, as the system answers).
LONG RegDeleteKey(HKEY key, const char* subKey);
// Deletes a key with everything below it; subKey null or empty deletes everything below key.
LONG RegDeleteTree(HKEY key, const char* subKey);
// Copies the tree below src\subKey into dest in one transaction, merging: values and subkeys of the
// source overwrite those of the same name; what exists only in dest stays.
LONG RegCopyTree(HKEY src, const char* subKey, HKEY dest);

// Enumerates subkeys in name order (case-insensitive). *nameSize is the buffer size in characters
// including the zero; ERROR_MORE_DATA when too small (*nameSize then answers the size needed, zero
// included), ERROR_NO_MORE_ITEMS past the end. On success *nameSize is the name's length.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, char* className,
                  DWORD* classSize, void* lastWriteTime);
// Enumerates values in the order they were created (a value written again keeps its place). Name and
// data sizes follow the rules of RegEnumKeyEx and RegQueryValueEx.
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, DWORD* type,
                  std::uint8_t* data, DWORD* dataSize);
// Counts and longest names (in characters, without the zero) and longest data of a key; any out may be null.
LONG RegQueryInfoKey(HKEY key, char* className, DWORD* classSize, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                     DWORD* maxValueLength, DWORD* securityDescriptor, void* lastWriteTime);
// Makes every change written so far durable on disk.
LONG RegFlushKey(HKEY key);

namespace kf::registry {

// The registry's limits, in characters (UTF-16 code units, as the system counts them): a key name, a
// value name, and the levels of a key below its root; and the bytes of one value, the database's own limit
// for one stored item.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxValueSize = 1000000000;

// One typed value as stored: the exact bytes its writer gave.
struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;

    // REG_SZ/REG_EXPAND_SZ text without the terminating zero, if stored; REG_DWORD as a number.
    std::optional<std::string> text() const;
    std::optional<DWORD> dword() const;
    std::vector<std::string> multiText() const;
};

// A subkey's name with its values, as Key::subkeys reads them.
struct Subkey {
    std::string name;
    std::vector<Value> values;
};

// An open key. Moves, closes on destruction. Operations throw HResultError (the Win32 code in
// HRESULT form); the try* forms answer nothing instead when the key or value is absent.
class Key {
public:
    Key() = default;
    explicit Key(HKEY adopted) : m_key(adopted) {}
    ~Key();
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    static Key open(HKEY parent, std::string_view path, DWORD access = KEY_READ);
    static std::optional<Key> tryOpen(HKEY parent, std::string_view path, DWORD access = KEY_READ);
    static Key create(HKEY parent, std::string_view path, bool* created = nullptr);
    // The value name of the key at path below parent, read without opening the key, in one transaction
    // per database; nothing when the key or the value is absent.
    static std::optional<Value> tryReadValue(HKEY parent, std::string_view path, std::string_view name);

    HKEY handle() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

    std::optional<std::string> readString(std::string_view name) const;
    std::optional<DWORD> readDword(std::string_view name) const;
    std::optional<Value> readValue(std::string_view name) const;
    void writeString(std::string_view name, std::string_view text, DWORD type = REG_SZ); // stored with its zero
    void writeDword(std::string_view name, DWORD value);
    void writeBinary(std::string_view name, const void* data, std::size_t size, DWORD type = REG_BINARY);
    void writeMultiString(std::string_view name, const std::vector<std::string>& texts);
    bool deleteValue(std::string_view name); // false when absent

    std::vector<std::string> subkeyNames() const;
    std::vector<Value> values() const;
    // The subkeys (name order) with their values (creation order), read in one transaction per database:
    // one picture of a key's records at one moment, where listing the names and opening each subkey
    // would take a transaction per step.
    std::vector<Subkey> subkeys() const;
    void deleteTree(std::string_view path); // absent is not an error

private:
    HKEY m_key = nullptr;
};

// A number that changes whenever anything is written to the database behind root (HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE); cheap, for callers that skip work when nothing changed.
std::uint64_t changeCounter(HKEY root);

// The database files behind the two roots. The user's is created on first use; the machine's is
// created by the first user who may write its folder, and reads as empty until then.
std::string userDatabasePath();
std::string machineDatabasePath();

// The text of the last failure of this thread that concerned a database file itself (corrupt,
// unreadable, locked too long), naming the file, or a name or path beyond the limits, naming the limit;
// empty when there was none. Key operations put it into the HResultError they throw.
std::string lastErrorText();

// Closes this process's cached connections; the next use opens them again, at the paths in effect then.
// For tests that switch KEYFOLD_ROOT. Handles still open keep their own connection until closed.
void closeDatabases();

} // namespace kf::registry
