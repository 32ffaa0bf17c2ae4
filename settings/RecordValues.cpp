/*
 * Converts two fixed-layout records to and from lists of registry values. One table per record
 * gives each stored field's value name, kind and byte position, and the same table drives both
 * directions: valuesOf walks it to build the list, readInto looks up each incoming name in it and
 * writes to the bytes found there. A new stored field therefore needs just one table line. The
 * code works on raw bytes, so the tables must match the member types.
 */
#include "settings/RecordValues.h"

#include "platform/core/Text.h"

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace kf::settings {
namespace {

using kf::registry::Value;

// Text is written as REG_SZ and Number as REG_DWORD.
enum class Kind { Text, Number };

// One stored field: its value name, type and place in the record.
struct Field {
    std::string_view valueName;
    Kind kind;
    // Counted in bytes from the start of the record.
    std::size_t offset;
    // The full size of a text field, with room for its terminating zero; the number branches use a
    // fixed 4 instead.
    std::size_t width;
};

// Taking offset and size from the member keeps the table right when the record's layout changes.
// The member must be a char array, not a pointer, or sizeof would give the wrong capacity.
#define KF_TEXT(record, name, member) Field{name, Kind::Text, offsetof(record, member), sizeof(record::member)}
// The member must be exactly four bytes wide: reading copies four bytes over it, which would spill
// into the next member if it were narrower.
#define KF_NUMBER(record, name, member) Field{name, Kind::Number, offsetof(record, member), 4}

// The registry names differ from the field names where a flag and its text share a word: the DWORD
// "LinkConfig" is HasLinkConfig, the string "LinkInfo" is LinkConfig (the same for UIConfig).
const Field kConfigFields[] = {
    KF_TEXT(_KFCONFIG, "Name", name),
    KF_TEXT(_KFCONFIG, "LinkInfo", LinkConfig),
    KF_TEXT(_KFCONFIG, "UIInfo", UIConfig),
    KF_NUMBER(_KFCONFIG, "Flags", flags),
    KF_NUMBER(_KFCONFIG, "DataType", DataType),
    KF_NUMBER(_KFCONFIG, "PixelBits", PixelBits),
    KF_NUMBER(_KFCONFIG, "Intensity", Intensity),
    KF_NUMBER(_KFCONFIG, "Contrast", Contrast),
    KF_NUMBER(_KFCONFIG, "Xresolution", Xresolution),
    KF_NUMBER(_KFCONFIG, "Yresolution", Yresolution),
    KF_NUMBER(_KFCONFIG, "PageWidth", PageWidth),
    KF_NUMBER(_KFCONFIG, "PageHeight", PageHeight),
    KF_NUMBER(_KFCONFIG, "Autorotate90", Autorotate90),
    KF_NUMBER(_KFCONFIG, "ScanHardware", ScanHardware),
    KF_NUMBER(_KFCONFIG, "Duplex", Duplex),
    KF_NUMBER(_KFCONFIG, "ColorDropOut", ColorDropOut),
    KF_NUMBER(_KFCONFIG, "Negative", Negative),
    KF_NUMBER(_KFCONFIG, "Mirror", Mirror),
    KF_NUMBER(_KFCONFIG, "Crop", Crop),
    KF_NUMBER(_KFCONFIG, "Deskew", Deskew),
    KF_NUMBER(_KFCONFIG, "Moire", Moire),
    KF_NUMBER(_KFCONFIG, "ShowProgress", ShowProgress),
    KF_NUMBER(_KFCONFIG, "LinkConfig", HasLinkConfig),
    KF_NUMBER(_KFCONFIG, "UIConfig", HasUIConfig),
    KF_NUMBER(_KFCONFIG, "UseToneMap", UseToneMap),
    KF_NUMBER(_KFCONFIG, "TMap Saturation", ToneMap.Saturation),
    KF_NUMBER(_KFCONFIG, "TMap Sharpen", ToneMap.Sharpen),
    KF_NUMBER(_KFCONFIG, "TMap Hue", ToneMap.Hue),
    KF_NUMBER(_KFCONFIG, "TMap RedGamma", ToneMap.RedGamma),
    KF_NUMBER(_KFCONFIG, "TMap GreenGamma", ToneMap.GreenGamma),
    KF_NUMBER(_KFCONFIG, "TMap BlueGamma", ToneMap.BlueGamma),
    KF_NUMBER(_KFCONFIG, "TMap GreyGamma", ToneMap.GreyGamma),
    KF_TEXT(_KFCONFIG, "VRSConfig", VRSConfig),
};

// The order of the lines is the order in which the values are written.
const Field kEventFields[] = {
    KF_TEXT(_KFEVENT, "Name", name),
    KF_TEXT(_KFEVENT, "ScanConfig", config),
    KF_TEXT(_KFEVENT, "Link", Link),
    KF_NUMBER(_KFEVENT, "Flags", flags),
    KF_NUMBER(_KFEVENT, "Transfer", transfer),
    KF_NUMBER(_KFEVENT, "JPGQuality", JPGQuality),
    KF_NUMBER(_KFEVENT, "PDFQuality", PDFQuality),
};

#undef KF_TEXT
#undef KF_NUMBER

std::vector<Value> valuesOf(const void* record, std::span<const Field> fields)
{
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    std::vector<Value> values;
    values.reserve(fields.size());
    for (const Field& field : fields) {
        Value value{std::string(field.valueName), REG_DWORD, {}};
        if (field.kind == Kind::Text) {
            const std::string text = kf::core::fieldText(reinterpret_cast<const char*>(bytes + field.offset), field.width);
            value.type = REG_SZ;
            value.data.assign(text.begin(), text.end());
            value.data.push_back(0); // stored with its terminating zero
        } else {
            // A field holding 300 (0x12C) is stored as the bytes 2C 01 00 00.
            value.data.assign(bytes + field.offset, bytes + field.offset + 4); // little-endian, as REG_DWORD
        }
        values.push_back(std::move(value));
    }
    return values;
}

// Value names are compared as the registry compares them; the names of the records are ASCII, so a
// name of another length or with other ASCII letters is told apart without case folding.
bool sameName(std::string_view fieldName, std::string_view valueName)
{
    if (fieldName.size() != valueName.size()) return false;
    for (std::size_t i = 0; i < fieldName.size(); ++i) {
        const auto c = static_cast<unsigned char>(valueName[i]);
        // Testing valueName alone is enough because the table's names are ASCII. The full
        // comparison starts over from the first character.
        if (c >= 0x80) return kf::core::equalsNoCase(fieldName, valueName);
        const auto lower = [](unsigned char x) { return x >= 'A' && x <= 'Z' ? x + ('a' - 'A') : x; };
        if (lower(c) != lower(static_cast<unsigned char>(fieldName[i]))) return false;
    }
    return true;
}

// Goes through the values, not the fields, so a field without a value is left untouched, and of
// two values with the same name the later one wins.
void readInto(const std::vector<Value>& values, void* record, std::span<const Field> fields)
{
    auto* bytes = static_cast<std::uint8_t*>(record);
    // Keys written by the store list their values in field order, so the search starts after the last match.
    std::size_t next = 0;
    for (const Value& value : values) {
        const Field* field = nullptr;
        for (std::size_t step = 0; step < fields.size() && !field; ++step) {
            // The modulo wraps the search, so values in another order are still found. In the
            // event table of 7 fields, after "Link" (index 2) a "Name" is tried at 3, 4, 5, 6 and
            // then 0.
            const std::size_t index = (next + step) % fields.size();
            if (sameName(fields[index].valueName, value.name)) {
                field = &fields[index];
                next = index + 1;
            }
        }
        // A name the table does not know is ignored, and the next search starts where this one
        // did.
        if (!field) continue;
        if (field->kind == Kind::Text) {
            if (const auto text = value.text())
                kf::core::copyToField(reinterpret_cast<char*>(bytes + field->offset), field->width, *text);
        } else if (const auto number = value.dword()) {
            // Copied bytewise because the target is known only as a byte address.
            std::memcpy(bytes + field->offset, &*number, 4);
        }
    }
}

} // namespace

std::vector<Value> configValues(const _KFCONFIG& config) { return valuesOf(&config, kConfigFields); }
std::vector<Value> eventValues(const _KFEVENT& event) { return valuesOf(&event, kEventFields); }
void readConfigValues(const std::vector<Value>& values, _KFCONFIG& config) { readInto(values, &config, kConfigFields); }
void readEventValues(const std::vector<Value>& values, _KFEVENT& event) { readInto(values, &event, kEventFields); }

} // namespace kf::settings
