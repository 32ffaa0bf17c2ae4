#pragma once
// Test support: a private desktop for opening documents. The XDG data and config folders lie below a
// test folder (XDG_CURRENT_DESKTOP unset), the data folder's "mime" is the system's MIME database, so
// that types resolve while no installed program leaks in, and a fake program records every start's
// arguments. The variables are set in the process, so programs it starts (the link broker) inherit them.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kf::viewer::testing {

class ViewerDesktop {
public:
    explicit ViewerDesktop(const std::filesystem::path& root);
    ~ViewerDesktop();
    ViewerDesktop(const ViewerDesktop&) = delete;
    ViewerDesktop& operator=(const ViewerDesktop&) = delete;

    // The fake program: writes its arguments, one a line, into a record of its own, then exits.
    const std::filesystem::path& recorder() const { return m_recorder; }
    // Writes "<id>" in the user's applications folder: the main group, Type, Name and the given lines.
    // Answers what desktop-file-validate says against it (empty when it accepts the entry).
    std::string addEntry(const std::string& id, const std::string& lines);
    // The default programs as the user's mimeapps.list names them: xdg-mime passes over an entry whose
    // program cannot run.
    void setDefaults(const std::vector<std::pair<std::string, std::string>>& typeToEntry);
    // The defaults an applications folder's defaults.list names: xdg-mime answers them unchecked.
    void setUncheckedDefaults(const std::vector<std::pair<std::string, std::string>>& typeToEntry);
    // A scanned document with the given bytes.
    std::filesystem::path document(const std::string& name, const std::string& bytes) const;
    // The arguments of every start recorded so far, each start's arguments joined by "|", sorted; waits
    // (bounded) until at least expected starts are recorded.
    std::vector<std::string> recordedStarts(std::size_t expected) const;
    void clearRecords() const;
    // A folder for the test's own files (programs, scans).
    const std::filesystem::path& root() const { return m_root; }

private:
    std::filesystem::path m_root;
    std::filesystem::path m_records;
    std::filesystem::path m_recorder;
};

} // namespace kf::viewer::testing
