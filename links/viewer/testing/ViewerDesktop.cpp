/*
 * Sets up an isolated XDG desktop below one test folder and reads back what the programs started
 * on it were given. The constructor points the process's variables at the folder; the entries and
 * defaults written afterwards decide which program a type gets. A run of the recorder script
 * leaves one file in the records folder, which recordedStarts polls for and turns into strings.
 * The variables belong to the whole process, so two desktops alive at once would overwrite each
 * other's.
 */
#include "links/viewer/testing/ViewerDesktop.h"

#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace kf::viewer::testing {
namespace {

constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};

std::string defaultsList(const std::vector<std::pair<std::string, std::string>>& typeToEntry)
{
    std::string text = "[Default Applications]\n";
    for (const auto& [type, entry] : typeToEntry) text += type + "=" + entry + "\n";
    return text;
}

std::size_t recordCount(const fs::path& records)
{
    return static_cast<std::size_t>(std::count_if(fs::directory_iterator(records), fs::directory_iterator(),
                                                  [](const auto& record) { return record.path().extension() != ".tmp"; }));
}

} // namespace

ViewerDesktop::ViewerDesktop(const fs::path& root) : m_root(root), m_records(root / "records"), m_recorder(root / "bin/record-args")
{
    setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    for (const char* folder : {"home/applications", "data", "config", "sysconfig", "records", "scans"}) fs::create_directories(root / folder);
    // The link cannot be made where one already stands, and create_directory_symlink then throws,
    // so a root serves one desktop only.
    fs::create_directory_symlink("/usr/share/mime", root / "data/mime");

    // Written to a companion name and renamed, so that a record is whole once it is seen.
    const std::string records = m_records.string();
    // printf repeats its format for the arguments, so two arguments a and b give two lines; $$ is
    // the script's process id, which keeps starts that run side by side in separate files.
    kf::testing::writeTestFile(m_recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + records + "/$$.tmp\"\nmv \"" + records +
                                               "/$$.tmp\" \"" + records + "/$$\"\n");
    fs::permissions(m_recorder, fs::perms::owner_all);
}

ViewerDesktop::~ViewerDesktop()
{
    for (const char* name : kVariables) unsetenv(name);
}

std::string ViewerDesktop::addEntry(const std::string& id, const std::string& lines)
{
    const fs::path file = m_root / "home/applications" / id;
    kf::testing::writeTestFile(file, "[Desktop Entry]\nType=Application\nName=" + id + "\n" + lines);
    int status = -1;
    const std::string complaints = kf::testing::programOutput({"desktop-file-validate", file.string()}, &status, true);
    // Empty is answered only for exit status 0 with no output. A complaint is returned even when
    // the status is 0, and a silent failure becomes "refused", so a refusal cannot read as
    // acceptance.
    return status == 0 && complaints.empty() ? std::string() : complaints.empty() ? "refused" : complaints;
}

void ViewerDesktop::setDefaults(const std::vector<std::pair<std::string, std::string>>& typeToEntry)
{
    kf::testing::writeTestFile(m_root / "config/mimeapps.list", defaultsList(typeToEntry));
}

void ViewerDesktop::setUncheckedDefaults(const std::vector<std::pair<std::string, std::string>>& typeToEntry)
{
    kf::testing::writeTestFile(m_root / "home/applications/defaults.list", defaultsList(typeToEntry));
}

fs::path ViewerDesktop::document(const std::string& name, const std::string& bytes) const
{
    const fs::path file = m_root / "scans" / name;
    kf::testing::writeTestFile(file, bytes);
    return file;
}

std::vector<std::string> ViewerDesktop::recordedStarts(std::size_t expected) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (recordCount(m_records) < expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> starts;
    for (const auto& record : fs::directory_iterator(m_records)) {
        if (record.path().extension() == ".tmp") continue;
        std::ifstream in(record.path());
        std::string line, joined;
        while (std::getline(in, line)) joined += (joined.empty() ? "" : "|") + line;
        starts.push_back(joined);
    }
    // Directory order is unspecified and the process ids in the names are no order to rely on, so
    // sorting gives tests a list they can compare.
    std::sort(starts.begin(), starts.end());
    return starts;
}

void ViewerDesktop::clearRecords() const
{
    for (const auto& record : fs::directory_iterator(m_records)) fs::remove(record.path());
}

} // namespace kf::viewer::testing
