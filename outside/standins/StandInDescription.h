#pragma once
// What the stand-ins of outside engines share: their INI description, "StandIns/<name>.ini" in the
// common application-data folder, else in the installation's data folder, and the journal of calls that
// the description names, in which tests read what the system handed over.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kf::standins {

class StandInDescription {
public:
    // The description of the stand-in called name (the file may be missing: every key then has its default).
    explicit StandInDescription(std::string_view name);

    const std::filesystem::path& file() const { return m_file; }
    std::string text(std::string_view section, std::string_view key, std::string_view defaultValue = {}) const;
    long number(std::string_view section, std::string_view key, long defaultValue) const;

    // Appends one call to the journal named by the key "Journal" of the first section (nothing without
    // one): "CALL <what>", then each argument as "name=value", a document as "name<<<" lines ">>>".
    void journal(std::string_view what, std::initializer_list<std::pair<std::string_view, std::string_view>> arguments,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> documents = {}) const;

private:
    std::string m_section;
    std::filesystem::path m_file;
};

} // namespace kf::standins
