#pragma once
// String tables: per module, numeric id -> text, loaded from "<module>.strings" in the installation's
// "strings" data folder. The file holds one "id<TAB>text" per line; "\n", "\t" and "\\" are escapes,
// lines starting with "#" are comments.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kf::core {

class StringTable {
public:
    // The table of a module, loaded once per process and kept; a missing file gives an empty table.
    static const StringTable& forModule(std::string_view moduleName);
    static StringTable load(const std::filesystem::path& file);
    // The table of the module this code is linked into: the name given to setThisModuleName, else the
    // running program's file name. Each plug-in module links its own copy of this layer, so the name is
    // per module, as a module handle is.
    static const StringTable& forThisModule();
    static void setThisModuleName(std::string_view moduleName);
    static std::string thisModuleName();

    // The text of id, or nothing when the table has no such id.
    std::optional<std::string> text(unsigned id) const;
    bool empty() const;

    StringTable();
    ~StringTable();
    StringTable(StringTable&&) noexcept;
    StringTable& operator=(StringTable&&) noexcept;
private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::core
