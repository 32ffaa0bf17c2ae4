/*
 * Wraps the registry functions in Key, which owns one HKEY and closes it, and decodes raw value
 * bytes through Value. The methods that call the registry clear the thread's last error text
 * first, so that an exception does not carry the text of an earlier failure. On reads and single
 * value deletes, absence is an ordinary answer (nullopt or false), while other errors throw. The
 * typed writers build their bytes and pass them to writeBinary in the layout that the Value
 * readers expect.
 */
#include "platform/registry/Registry.h"

#include "platform/core/HResult.h"
#include "platform/registry/KeyHandle.h"

#include <utility>

namespace kf::registry {

// Ends at the first zero byte, or at the end of the data when there is none, so "ab" stored with
// or without its closing zero reads the same. Other types give nullopt. REG_EXPAND_SZ text is
// returned unexpanded.
std::optional<std::string> Value::text() const
{
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    return std::string(bytes.substr(0, bytes.find('\0')));
}

// Assembles the bytes from lowest to highest whatever the machine's own order: 78 56 34 12 gives
// 0x12345678. Any size other than 4 is refused.
std::optional<DWORD> Value::dword() const
{
    if (type != REG_DWORD || data.size() != 4) return std::nullopt;
    return DWORD{data[0]} | DWORD{data[1]} << 8 | DWORD{data[2]} << 16 | DWORD{data[3]} << 24;
}

// The bytes a 0 b c 0 0 give "a" and "bc": the texts start at 0 and 2, and the empty one at 5 ends
// the loop. A type other than REG_MULTI_SZ gives an empty list.
std::vector<std::string> Value::multiText() const
{
    std::vector<std::string> texts;
    if (type != REG_MULTI_SZ) return texts;
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    // The list ends at an empty text (the closing double zero) or at the end of the data.
    for (std::size_t start = 0; start < bytes.size();) {
        // Without a further zero, find answers npos; the minimum turns that into the end of the
        // data, so an unterminated last text is kept.
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        if (end == start) break;
        texts.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return texts;
}

Key::~Key()
{
    if (m_key) RegCloseKey(m_key);
}

// The source is left with a null handle, so its destructor does not close the key a second time.
Key::Key(Key&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}

Key& Key::operator=(Key&& other) noexcept
{
    // Without this test, assigning a key to itself would close the handle and then keep it.
    if (this != &other) {
        if (m_key) RegCloseKey(m_key);
        m_key = std::exchange(other.m_key, nullptr);
    }
    return *this;
}

// Differs from tryOpen only in that a missing key throws.
Key Key::open(HKEY parent, std::string_view path, DWORD access)
{
    auto key = tryOpen(parent, path, access);
    if (!key) kf::core::throwWin32(ERROR_FILE_NOT_FOUND, "registry key " + std::string(path));
    return std::move(*key);
}

std::optional<Key> Key::tryOpen(HKEY parent, std::string_view path, DWORD access)
{
    setLastErrorText({});
    HKEY key = nullptr;
    // A string_view need not end in a zero byte, but the registry function takes a C string, hence
    // the copy.
    const std::string subKey(path);
    const LONG error = RegOpenKeyEx(parent, subKey.c_str(), 0, access, &key);
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (error) throwRegistryError(error, "opening registry key " + subKey);
    return Key(key);
}

Key Key::create(HKEY parent, std::string_view path, bool* created)
{
    setLastErrorText({});
    HKEY key = nullptr;
    DWORD disposition = 0;
    const std::string subKey(path);
    const LONG error = RegCreateKeyEx(parent, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                      nullptr, &key, &disposition);
    if (error) throwRegistryError(error, "creating registry key " + subKey);
    // RegCreateKeyEx also succeeds on an existing key; the disposition tells the two cases apart.
    if (created) *created = disposition == REG_CREATED_NEW_KEY;
    return Key(key);
}

// Reads without opening a Key. A missing key and a missing value both give nullopt.
std::optional<Value> Key::tryReadValue(HKEY parent, std::string_view path, std::string_view name)
{
    setLastErrorText({});
    const std::string subKey(path);
    Value value;
    const DWORD error = readValueAt(parent, subKey.c_str(), name, &value);
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (error) throwRegistryError(static_cast<LONG>(error), "reading registry value " + subKey + "\\" + std::string(name));
    return value;
}

// A 300 byte value fails the first pass with ERROR_MORE_DATA and size 300, then fits on the
// second. It is a loop because the value may grow again between two calls.
std::optional<Value> Key::readValue(std::string_view name) const
{
    setLastErrorText({});
    Value value{std::string(name), REG_NONE, std::vector<std::uint8_t>(256)};
    // Most values fit the first buffer; a larger one is read again at its size.
    for (;;) {
        // Set again on each pass, since the call replaces it with the size of the value.
        auto size = static_cast<DWORD>(value.data.size());
        const LONG error = RegQueryValueEx(m_key, value.name.c_str(), nullptr, &value.type, value.data.data(), &size);
        if (error == ERROR_MORE_DATA) {
            value.data.resize(size);
            continue;
        }
        if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (error) throwRegistryError(error, "reading registry value " + value.name);
        // Cuts the buffer down to the bytes actually stored; a 4 byte value would otherwise keep
        // the length of 256.
        value.data.resize(size);
        return value;
    }
}

std::optional<std::string> Key::readString(std::string_view name) const
{
    const auto value = readValue(name);
    return value ? value->text() : std::nullopt;
}

std::optional<DWORD> Key::readDword(std::string_view name) const
{
    setLastErrorText({});
    const std::string valueName(name);
    std::uint8_t bytes[4];
    DWORD type = REG_NONE;
    DWORD size = sizeof bytes;
    const LONG error = RegQueryValueEx(m_key, valueName.c_str(), nullptr, &type, bytes, &size);
    // More than 4 bytes cannot be a DWORD, so ERROR_MORE_DATA counts as no such number. Shorter
    // data and other types are turned down by Value::dword below.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_MORE_DATA) return std::nullopt;
    if (error) throwRegistryError(error, "reading registry value " + valueName);
    return Value{valueName, type, {bytes, bytes + size}}.dword();
}

void Key::writeBinary(std::string_view name, const void* data, std::size_t size, DWORD type)
{
    setLastErrorText({});
    const std::string valueName(name);
    const LONG error = RegSetValueEx(m_key, valueName.c_str(), 0, type, static_cast<const std::uint8_t*>(data),
                                     static_cast<DWORD>(size));
    if (error) throwRegistryError(error, "writing registry value " + valueName);
}

// The closing zero is part of the stored size: "abc" is written as 4 bytes.
void Key::writeString(std::string_view name, std::string_view text, DWORD type)
{
    std::string bytes(text);
    bytes += '\0';
    writeBinary(name, bytes.data(), bytes.size(), type);
}

void Key::writeDword(std::string_view name, DWORD value)
{
    // Lowest byte first, the order Value::dword reads back.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    writeBinary(name, bytes, sizeof bytes, REG_DWORD);
}

void Key::writeMultiString(std::string_view name, const std::vector<std::string>& texts)
{
    std::string bytes;
    for (const auto& text : texts) {
        bytes += text;
        bytes += '\0';
    }
    // The extra zero closes the list: "a" and "bc" become 6 bytes. An empty list is a single zero
    // byte, which multiText reads back as empty.
    bytes += '\0';
    writeBinary(name, bytes.data(), bytes.size(), REG_MULTI_SZ);
}

bool Key::deleteValue(std::string_view name)
{
    setLastErrorText({});
    const std::string valueName(name);
    const LONG error = RegDeleteValue(m_key, valueName.c_str());
    if (error == ERROR_FILE_NOT_FOUND) return false;
    if (error) throwRegistryError(error, "deleting registry value " + valueName);
    return true;
}

std::vector<std::string> Key::subkeyNames() const
{
    setLastErrorText({});
    std::vector<std::string> names;
    if (const DWORD error = listSubkeys(m_key, &names))
        throwRegistryError(static_cast<LONG>(error), "listing registry keys");
    return names;
}

std::vector<Value> Key::values() const
{
    setLastErrorText({});
    std::vector<Value> list;
    if (const DWORD error = listValues(m_key, &list))
        throwRegistryError(static_cast<LONG>(error), "listing registry values");
    return list;
}

std::vector<Subkey> Key::subkeys() const
{
    setLastErrorText({});
    std::vector<Subkey> list;
    if (const DWORD error = listSubkeysWithValues(m_key, &list))
        throwRegistryError(static_cast<LONG>(error), "reading registry keys");
    return list;
}

// A key that is already gone counts as deleted, so repeating the call does no harm.
void Key::deleteTree(std::string_view path)
{
    setLastErrorText({});
    const std::string subKey(path);
    const LONG error = RegDeleteTree(m_key, subKey.c_str());
    if (error && error != ERROR_FILE_NOT_FOUND) throwRegistryError(error, "deleting registry key " + subKey);
}

} // namespace kf::registry
