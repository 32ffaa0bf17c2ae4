#pragma once
// Test support: a desktop of the test's own for the application links. The XDG folders of the process (and
// of the programs it starts, the bus-activated broker included) point below the test's folder; the data
// folder's "mime" links to the system's MIME database, so types resolve while no system entry leaks in. A
// fake application records the arguments it is started with, and every entry written must pass
// desktop-file-validate. The destructor restores the environment.
#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace kf::applications::testing {

class ImageDesktop {
public:
    explicit ImageDesktop(const std::filesystem::path& root)
        : m_root(root / "desktop"), m_dataHome(m_root / "data"), m_program(m_root / "bin" / "fake-image-app")
    {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        std::filesystem::create_directories(m_dataHome / "applications");
        std::filesystem::create_directories(m_root / "system");
        std::filesystem::create_directories(m_root / "config");
        std::filesystem::create_symlink("/usr/share/mime", m_dataHome / "mime");
        ::setenv("XDG_DATA_HOME", m_dataHome.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (m_root / "system").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (m_root / "system-config").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        // Records its arguments NUL-separated, one file per start.
        kf::testing::writeTestFile(m_program, "#!/bin/sh\n"
                                              "here=$(dirname \"$0\")\n"
                                              "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$here/argv.$$.part\"\n"
                                              "mv \"$here/argv.$$.part\" \"$here/argv.$$\"\n");
        ::chmod(m_program.c_str(), 0755);
    }
    ~ImageDesktop()
    {
        for (const auto& [name, value] : m_saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    ImageDesktop(const ImageDesktop&) = delete;
    ImageDesktop& operator=(const ImageDesktop&) = delete;

    // Writes a desktop entry into the user's applications folder: "[Desktop Entry]" and the lines; the
    // entry must pass desktop-file-validate unless it is meant to be broken.
    std::filesystem::path writeEntry(const std::string& id, const std::string& lines, bool validate = true)
    {
        const auto file = m_dataHome / "applications" / id;
        kf::testing::writeTestFile(file, "[Desktop Entry]\n" + lines);
        if (validate) {
            int status = -1;
            const std::string output = kf::testing::programOutput({"desktop-file-validate", file.string()}, &status, true);
            EXPECT_EQ(status, 0) << id << ": " << output;
        }
        return file;
    }
    // An application entry that starts the fake program with the Exec codes given ("%U", "%f" ...).
    std::string applicationLines(const std::string& name, const std::string& codes) const
    {
        return "Type=Application\nName=" + name + "\nExec=" + m_program.string() + " " + codes + "\nMimeType=image/jpeg;image/bmp;\n";
    }

    const std::filesystem::path& program() const { return m_program; }
    const std::filesystem::path& dataHome() const { return m_dataHome; }

    // The argument vectors of the fake program's starts so far (its own path first), in no set order.
    std::vector<std::vector<std::string>> starts() const
    {
        std::vector<std::vector<std::string>> found;
        std::error_code error;
        for (std::filesystem::directory_iterator it(m_program.parent_path(), error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with("argv.") || name.ends_with(".part")) continue;
            const std::string bytes = kf::core::readFile(it->path());
            std::vector<std::string> argv;
            std::size_t start = 0;
            for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) argv.push_back(bytes.substr(start, end - start));
            found.push_back(std::move(argv));
        }
        return found;
    }
    // Waits (bounded) until the fake program has been started count times; the starts seen.
    std::vector<std::vector<std::string>> waitForStarts(std::size_t count, int timeoutMs) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto seen = starts();
        while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            seen = starts();
        }
        return seen;
    }

private:
    static constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"};
    std::filesystem::path m_root, m_dataHome, m_program;
    std::map<std::string, std::optional<std::string>> m_saved;
};

} // namespace kf::applications::testing
