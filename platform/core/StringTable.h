#pragma once
// String tables: per module, numeric id -> text, loaded from "<module>.strings" in the installation's
// "strings" data folder. The file holds one "id<TAB>text" per line; "\n", "\t" and "\\" are escapes,
// lines starting with "#" are comments.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kf::core {

class StringTable {
public:
    // The table of a module, loaded once per process and kept. A missing file gives an empty table, is
    // logged once with its path and is looked for again at the next call.
    static const StringTable& forModule(std::string_view moduleName);
    static StringTable load(const std::filesystem::path& file);
    // The table of the module this code is compiled into: the name given to setThisModuleName, else the
    // running program's file name. The name lives in an inline function's static: a plug-in module is
    // built with hidden visibility and keeps its own, as it keeps its own module handle, while a program
    // and the shared layers share one. Code of a shared layer that must find its caller's table calls
    // these from a header, so that they are compiled into the caller.
    static const StringTable& forThisModule() { return forModule(thisModuleName()); }
    static void setThisModuleName(std::string_view moduleName);
    static std::string thisModuleName();
    // The running program's file name.
    static std::string programName();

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

namespace detail {
struct ModuleName {
    std::mutex mutex;
    std::string name;
};
inline ModuleName& thisModuleNameSlot()
{
    static ModuleName slot;
    return slot;
}
} // namespace detail

inline void StringTable::setThisModuleName(std::string_view moduleName)
{
    auto& slot = detail::thisModuleNameSlot();
    std::lock_guard lock(slot.mutex);
    slot.name = std::string(moduleName);
}

inline std::string StringTable::thisModuleName()
{
    auto& slot = detail::thisModuleNameSlot();
    std::lock_guard lock(slot.mutex);
    return slot.name.empty() ? programName() : slot.name;
}

} // namespace kf::core
