#pragma once
// An expanded profile template (registry text in INI form) and its import into the registry.
//
// The text is read as a whole, checked and only then written, in one transaction per database: an
// import writes all of its keys or none. Sections are "[ROOT\key path]", entries name=value with a
// value "text" (string), dword:hhhhhhhh or hex:hh,hh,... (continued on the next line after a "\").
//
// Read like a common INI file: LF or CR LF line ends; blanks at either end of a line and around the first
// "=" are dropped (those inside quotes kept); ";" lines are comments; lines before the first section are
// ignored; a section name met again (case ignored) continues that section, a later value replacing an
// earlier one of the same name.
//
// Skipped with a warning that names the line, the rest imported: an entry without "=", a type word other
// than string, dword or hex, a value with neither quote nor colon, a section without "\" or with a root
// other than HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS (HKEY_CURRENT_CONFIG,
// which has no store here, is skipped too). Refused whole, the error naming the line: a bad dword or hex
// byte, a hex value continued past its section, a "[" line without "]", an empty, "." or ".." key name or
// one with a control character, a
// section outside the trees the caller allows, and whatever breaks the registry's limits.
#include "platform/registry/RegFile.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kf::settings {

struct ParsedRegistryText {
    kf::registry::RegFile file;         // sections with their root names, merged, in first-seen order
    std::vector<std::string> warnings;  // "line N: ..." for each skipped piece
};

// Parses text (UTF-8). allowedTrees are key paths below HKEY_CURRENT_USER ("Software\Trevalon\Keyfold
// 4.0\Scanner"); a section must be one of them or lie below one, compared by whole key names with case
// ignored. Throws HResultError (ERROR_INVALID_DATA) with "line N: ..." when the text is refused.
ParsedRegistryText parseRegistryText(std::string_view text, const std::vector<std::string>& allowedTrees);

// The importer of one registry text file, made from its path and used at once.
class RegistryText {
public:
    RegistryText(std::filesystem::path file, std::vector<std::string> allowedTrees);

    // Reads, decodes (as a profile template), parses and imports the file: everything or nothing. Answers
    // the warnings (also logged). Throws HResultError when the text is refused or a write fails; the
    // registry is then as it was.
    std::vector<std::string> Import() const;

private:
    std::filesystem::path m_file;
    std::vector<std::string> m_allowedTrees;
};

// Writes text to file (replacing it) and imports it: true only when the import succeeded. The file stays.
// Failures are logged.
bool RecordDefaults(std::string_view text, const std::filesystem::path& file, const std::vector<std::string>& allowedTrees);

// Makes a new empty file "~KF<unique>.tmp" in the user's private temporary folder; false when none can be
// made (logged).
bool GetDefaultsTempFile(std::filesystem::path& path);

} // namespace kf::settings
