/*
 * Loads the image link's application records and bitmap options from the registry, and adds
 * records for installed applications that detection finds. LoadApplications drives the work: it
 * reads the key, lets CreateDefaultApplications write what is new, then reads again so the caller
 * gets the stored state. The helpers above it read values leniently and write them only when they
 * differ. Registry errors end in a warning here, and the caller's data then keeps what it had.
 */
#include "links/applications/ApplicationRecords.h"

#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"

#include <cstring>
#include <optional>

namespace kf::applications {
namespace {

using kf::registry::Key;
using kf::registry::Value;

// These limits count bytes without a terminator, so a name of 63 bytes loads and one of 64 does
// not.
constexpr std::size_t kMaxNameBytes = 63;
constexpr std::size_t kMaxPathBytes = 259;
constexpr std::size_t kMaxParameterBytes = 129;

const Value* valueNamed(const std::vector<Value>& values, std::string_view name)
{
    for (const Value& value : values)
        if (kf::core::equalsNoCase(value.name, name)) return &value;
    return nullptr;
}

// A text value as a fixed field of maxBytes reads it: one that does not fit reads as empty.
std::string textOf(const std::vector<Value>& values, std::string_view name, std::size_t maxBytes)
{
    const Value* value = valueNamed(values, name);
    if (!value) return {};
    // A value that does not convert to text is taken as its raw bytes. The cut at the first zero
    // byte comes before the length check, so padding after the text does not count against the
    // limit. A text that is still too long is dropped whole, since a shortened path or command
    // would name something else.
    std::string text = value->text().value_or(std::string(value->data.begin(), value->data.end()));
    if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    return text.size() <= maxBytes ? text : std::string();
}

// A 32-bit value read without looking at its type: its first bytes, or 0 when it is longer than 4 bytes.
LONG numberOf(const std::vector<Value>& values, std::string_view name)
{
    const Value* value = valueNamed(values, name);
    // Shorter data is allowed: number starts at 0, so the bytes not copied stay zero. The two
    // bytes 01 00 give 1 on a little-endian machine, while an 8-byte value gives 0.
    if (!value || value->data.size() > sizeof(DWORD)) return 0;
    DWORD number = 0;
    std::memcpy(&number, value->data.data(), value->data.size());
    return static_cast<LONG>(number);
}

bool isLoaded(const std::vector<ApplicationRecord>& loaded, std::string_view name)
{
    for (const auto& record : loaded)
        if (kf::core::equalsNoCase(record.Name, name)) return true;
    return false;
}

void writeStringIfChanged(Key& key, std::string_view name, std::string_view text)
{
    const auto stored = key.readValue(name);
    // The type is compared too, so the right text stored under another type is written again as
    // REG_SZ.
    if (stored && stored->type == REG_SZ && stored->text() == text) return;
    key.writeString(name, text);
}

void writeDwordIfChanged(Key& key, std::string_view name, DWORD number)
{
    const auto stored = key.readValue(name);
    if (stored && stored->type == REG_DWORD && stored->dword() == number) return;
    key.writeDword(name, number);
}

// The values of a detected record, in the order the record is written.
void writeDetectedRecord(Key& record, const FoundApplication& application)
{
    // CustomLink 0 marks the record as detected, where the add dialog writes 1. The parameters
    // stay empty and SimpleInvoke is 1, so the files go on the command line.
    writeStringIfChanged(record, "ExecutablePath", application.executablePath.string());
    writeDwordIfChanged(record, "PresentationID", 0);
    writeDwordIfChanged(record, "SimpleInvoke", 1);
    writeStringIfChanged(record, "Invokeparam1", "");
    writeStringIfChanged(record, "Invokeparam2", "");
    writeDwordIfChanged(record, "SupportStacks", application.supportStacks ? 1 : 0);
    writeStringIfChanged(record, "SupportedFormats", application.formats);
    writeDwordIfChanged(record, "CustomLink", 0);
    writeDwordIfChanged(record, "DDEInvoke", 0);
}

} // namespace

std::vector<ApplicationRecord> readApplicationRecords(const Key& settingsKey)
{
    std::vector<ApplicationRecord> records;
    for (const auto& subkey : settingsKey.subkeys()) {
        if (records.size() >= kMaxApplicationRecords) break;
        // A skipped key takes no place: the limit counts only the records kept, so a later key can
        // still fill the fiftieth.
        if (subkey.name.size() > kMaxNameBytes) continue;  // no room for its name: the key does not load
        ApplicationRecord record;
        record.Name = subkey.name;
        record.ExecutablePath = textOf(subkey.values, "ExecutablePath", kMaxPathBytes);
        record.PresentationID = numberOf(subkey.values, "PresentationID");
        record.SupportStacks = numberOf(subkey.values, "SupportStacks");
        record.SimpleInvoke = numberOf(subkey.values, "SimpleInvoke");
        record.DDEInvoke = numberOf(subkey.values, "DDEInvoke");
        record.CustomLink = numberOf(subkey.values, "CustomLink");
        record.Invokeparam1 = textOf(subkey.values, "Invokeparam1", kMaxParameterBytes);
        record.Invokeparam2 = textOf(subkey.values, "Invokeparam2", kMaxParameterBytes);
        record.SupportedFormats = textOf(subkey.values, "SupportedFormats", kMaxParameterBytes);
        records.push_back(std::move(record));
    }
    return records;
}

void CreateDefaultApplications(Key& settingsKey, const std::vector<ApplicationRecord>& loaded, std::span<const FoundApplication> found)
{
    // The count starts from the loaded records and grows only after a complete write. With 49
    // loaded and two new applications found, the first is written, held becomes 50 and the loop
    // returns before the second.
    std::size_t held = loaded.size();
    for (const auto& application : found) {
        if (held >= kMaxApplicationRecords) return;
        if (isLoaded(loaded, application.name)) continue;
        // The try block sits inside the loop so that one record's failure does not keep the next
        // applications from being added.
        try {
            Key record = Key::create(settingsKey.handle(), application.name);
            writeDetectedRecord(record, application);
            ++held;
        } catch (const kf::core::HResultError& e) {
            kf::core::logWarning("image application link: the record of \"" + application.name + "\" cannot be written: " + e.what());
        }
    }
}

HRESULT LoadApplications(const std::string& settingsKeyPath, bool detect, std::vector<ApplicationRecord>& records)
{
    std::optional<Key> settingsKey;
    try {
        settingsKey = Key::create(HKEY_CURRENT_USER, settingsKeyPath);
        auto loaded = readApplicationRecords(*settingsKey);
        if (detect) {
            CreateDefaultApplications(*settingsKey, loaded, findInstalledApplications(knownApplications()));
            // Reading again puts the added records through the same limits and enumeration order
            // as the older ones.
            loaded = readApplicationRecords(*settingsKey);
        }
        // The caller's vector is replaced only here, after the reads and the detection have
        // succeeded, so an error before this point leaves it unchanged.
        records = std::move(loaded);
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("image application link: the records in " + settingsKeyPath + " cannot be read: " + e.what());
    }
    return S_OK;
}

void LoadLinkOptions(const std::string& settingsKeyPath, BitmapOptions& options)
{
    try {
        const auto settingsKey = Key::tryOpen(HKEY_CURRENT_USER, settingsKeyPath);
        if (!settingsKey) return;
        const auto option = [&](std::string_view name, bool& on) {
            const auto value = settingsKey->readValue(name);
            // The middle test asks whether the value holds a number, not whether that number is
            // nonzero. A stored 0 therefore switches the option off, just as 0x99 does, instead of
            // leaving it alone.
            if (value && value->type == REG_DWORD && value->dword()) on = *value->dword() == kOptionOn;
        };
        option("UseScreenDpi", options.useScreenDpi);
        option("ConvertToJpeg", options.convertToJpeg);
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("image application link: the options in " + settingsKeyPath + " cannot be read: " + e.what());
    }
}

} // namespace kf::applications
