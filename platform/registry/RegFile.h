#pragma once
// The registry's export text: a "Windows Registry Editor Version 5.00" or "REGEDIT4" header, then
// "[KEY]" sections with one line per value: "name"="text", @ for the default value, dword:0000000a,
// hex:01,02 and hex(N):... for any other type, long hex lists continued with a trailing "\".
// Values are held as the registry stores them (UTF-8 text with its zero). In a version 5 file the
// string types written as hex (hex(1), hex(2) for REG_EXPAND_SZ, hex(7) for REG_MULTI_SZ) are UTF-16LE,
// in which a surrogate without its partner is refused; in a REGEDIT4 file they are the stored bytes.
#include "platform/registry/Registry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::registry {

enum class RegFileFormat { Regedit4, Version5 };

struct RegFileSection {
    std::string keyPath;       // with its root name: "HKEY_CURRENT_USER\Software\X"
    std::vector<Value> values; // in file order; the default value has the empty name
};

struct RegFile {
    RegFileFormat format = RegFileFormat::Version5;
    std::vector<RegFileSection> sections;
};

// Parses an export file's bytes (UTF-8, or UTF-16 with its byte-order mark). Lines starting with ";"
// are comments. Throws HResultError (ERROR_INVALID_DATA) naming the line of the first fault. Deletion
// entries ("[-KEY]", "name"=-) are refused, not skipped.
RegFile parseRegFile(std::string_view bytes);

// Where a RegFile built by another reader breaks the registry's limits, as parseRegFile refuses them: a
// key name empty or longer than kMaxKeyNameLength, a path deeper than kMaxKeyDepth, a value name longer
// than kMaxValueNameLength, a value larger than kMaxValueSize, a NUL character or invalid UTF-8 in a key
// path, a value name or a REG_SZ text (which must end in its one zero). The first fault, or nothing.
struct RegFileFault {
    std::size_t section = 0;            // index into sections
    std::optional<std::size_t> value;   // index into that section's values; none for the key path
    std::string what;
};
std::optional<RegFileFault> findRegFileFault(const RegFile& file);

// The text of file: UTF-8, "\n" line ends, hex lists wrapped before 80 columns. A string value is
// written as "text" only when that gives back its exact bytes (one terminating zero, no line breaks or
// other control characters); otherwise as hex(1).
std::string formatRegFile(const RegFile& file);

} // namespace kf::registry
