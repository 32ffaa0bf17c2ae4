#pragma once
// Test support: a desktop of the test's own for the application links. The XDG folders of the process (and
// of the programs it starts, the broker program included) point below the test's folder; the data folder's
// "mime" links to the system's MIME database, so types resolve while no system entry leaks in. A fake
// application records the arguments of each start, and every entry written must pass
// desktop-file-validate. The destructor restores the environment.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kf::applications::testing {

class ImageDesktop {
public:
    explicit ImageDesktop(const std::filesystem::path& root);
    ~ImageDesktop();
    ImageDesktop(const ImageDesktop&) = delete;
    ImageDesktop& operator=(const ImageDesktop&) = delete;

    // Writes a desktop entry into the user's applications folder: "[Desktop Entry]" and the lines. With
    // validate, the test fails unless desktop-file-validate accepts it.
    std::filesystem::path writeEntry(const std::string& id, const std::string& lines, bool validate = true);
    // The lines of an application entry that starts the fake program with the Exec codes given ("%U" ...).
    std::string applicationLines(const std::string& name, const std::string& codes) const;

    const std::filesystem::path& program() const { return m_program; }
    const std::filesystem::path& dataHome() const { return m_dataHome; }

    // The argument vectors of the fake program's starts so far (its own path first), in no set order.
    std::vector<std::vector<std::string>> starts() const;
    // Waits (bounded) until the fake program has been started count times; the starts seen.
    std::vector<std::vector<std::string>> waitForStarts(std::size_t count, int timeoutMs) const;

private:
    std::filesystem::path m_root, m_dataHome, m_program;
    std::map<std::string, std::optional<std::string>> m_saved;
};

} // namespace kf::applications::testing
