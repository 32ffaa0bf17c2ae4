/*
 * Gives a test a private desktop: its own XDG folders, desktop entries and a fake program that
 * records how it was started. The constructor saves the environment, redirects it and writes the
 * program; the destructor puts the environment back. In between, a test writes entries whose Exec
 * line names the program, lets the code under test start it, and reads the argument lists back
 * from the files it leaves beside itself. The environment belongs to the whole process, so the
 * object must live as long as the starts it observes.
 */
#include "links/applications/tests/ImageDesktop.h"

#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace kf::applications::testing {
namespace {

constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"};

} // namespace

ImageDesktop::ImageDesktop(const std::filesystem::path& root)
    : m_root(root / "desktop"), m_dataHome(m_root / "data"), m_program(m_root / "bin" / "fake-image-app")
{
    // Must run before the first setenv below. An unset variable is kept as nullopt, so it is not
    // restored as an empty string.
    for (const char* name : kVariables) {
        const char* value = std::getenv(name);
        m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::filesystem::create_directories(m_dataHome / "applications");
    std::filesystem::create_directories(m_root / "system");
    std::filesystem::create_directories(m_root / "config");
    // The redirected data folders hide the system's MIME database, so it is linked in. Creating
    // the link throws if it already exists, so each object needs a fresh root.
    std::filesystem::create_symlink("/usr/share/mime", m_dataHome / "mime");
    ::setenv("XDG_DATA_HOME", m_dataHome.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (m_root / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (m_root / "system-config").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    // Records its arguments NUL-separated, one file per start, renamed into place when complete.
    kf::testing::writeTestFile(m_program, "#!/bin/sh\n"
                                          "here=$(dirname \"$0\")\n"
                                          "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$here/argv.$$.part\"\n"
                                          "mv \"$here/argv.$$.part\" \"$here/argv.$$\"\n");
    ::chmod(m_program.c_str(), 0755);
}

ImageDesktop::~ImageDesktop()
{
    for (const auto& [name, value] : m_saved) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

std::filesystem::path ImageDesktop::writeEntry(const std::string& id, const std::string& lines, bool validate)
{
    const auto file = m_dataHome / "applications" / id;
    kf::testing::writeTestFile(file, "[Desktop Entry]\n" + lines);
    if (validate) {
        // Starts at a failing value, so a validator that never ran cannot pass as success.
        int status = -1;
        const std::string output = kf::testing::programOutput({"desktop-file-validate", file.string()}, &status, true);
        EXPECT_EQ(status, 0) << id << ": " << output;
    }
    return file;
}

// The codes are the field codes placed after the program, such as %F for a list of files.
std::string ImageDesktop::applicationLines(const std::string& name, const std::string& codes) const
{
    return "Type=Application\nName=" + name + "\nExec=" + m_program.string() + " " + codes + "\nMimeType=image/jpeg;image/bmp;\n";
}

std::vector<std::vector<std::string>> ImageDesktop::starts() const
{
    std::vector<std::vector<std::string>> found;
    std::error_code error;
    // With the error_code forms, an unreadable folder ends the loop instead of throwing.
    for (std::filesystem::directory_iterator it(m_program.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // A .part file is still being written; the rename makes it appear complete under its final
        // name.
        if (!name.starts_with("argv.") || name.ends_with(".part")) continue;
        const std::string bytes = kf::core::readFile(it->path());
        std::vector<std::string> argv;
        std::size_t start = 0;
        // Each argument ends with a NUL, so "app\0\0x\0" gives "app", "" and "x": empty arguments
        // survive. The first item is the program's own path.
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) argv.push_back(bytes.substr(start, end - start));
        found.push_back(std::move(argv));
    }
    // Directory order is unspecified, so callers cannot rely on the order of the starts.
    return found;
}

std::vector<std::vector<std::string>> ImageDesktop::waitForStarts(std::size_t count, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto seen = starts();
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = starts();
    }
    // After a timeout this holds the starts seen so far, possibly fewer than count, and it may
    // also hold more.
    return seen;
}

} // namespace kf::applications::testing
