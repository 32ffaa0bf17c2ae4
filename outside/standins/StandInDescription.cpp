#include "outside/standins/StandInDescription.h"

#include "platform/core/IniFile.h"
#include "platform/core/SpecialFolders.h"

#include <fstream>
#include <system_error>

namespace kf::standins {

namespace fs = std::filesystem;

StandInDescription::StandInDescription(std::string_view name) : m_section(name)
{
    const std::string fileName = std::string(name) + ".ini";
    for (const auto folder : {kf::core::Folder::CommonAppData, kf::core::Folder::InstallData}) {
        // With the error code, a failed check of the file counts as not found instead of throwing.
        std::error_code ec;
        const fs::path candidate = kf::core::folderPath(folder) / "StandIns" / fileName;
        if (fs::is_regular_file(candidate, ec)) {
            m_file = candidate;
            return;
        }
    }
}

std::string StandInDescription::text(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    if (m_file.empty()) return std::string(defaultValue);
    return kf::core::IniFile::read(m_file, section, key, defaultValue);
}

long StandInDescription::number(std::string_view section, std::string_view key, long defaultValue) const
{
    if (m_file.empty()) return defaultValue;
    return kf::core::IniFile::readInt(m_file, section, key, defaultValue);
}

void StandInDescription::journal(std::string_view what,
                                 std::initializer_list<std::pair<std::string_view, std::string_view>> arguments,
                                 std::initializer_list<std::pair<std::string_view, std::string_view>> documents) const
{
    const std::string journal = text(m_section, "Journal");
    if (journal.empty()) return;
    std::string entry = "CALL " + std::string(what) + "\n";
    for (const auto& [name, value] : arguments) entry += std::string(name) + "=" + std::string(value) + "\n";
    // No line break is added after the document, so ">>>" starts its own line only if the document
    // ends with one.
    for (const auto& [name, document] : documents) entry += std::string(name) + "<<<\n" + std::string(document) + ">>>\n";
    // Binary mode keeps "\n" as written, and the temporary stream closes at once, so the entry can
    // be read after the call. A failed open is silent.
    std::ofstream(journal, std::ios::app | std::ios::binary) << entry;
}

} // namespace kf::standins
