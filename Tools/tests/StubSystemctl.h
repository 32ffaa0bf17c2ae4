#pragma once
// A stand-in for systemctl, first on PATH for the life of the object: every call appends its arguments as
// one line to "systemctl.log" below the folder and ends with 0. CI has no user service manager.
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace kf::testing {

class StubSystemctl {
public:
    explicit StubSystemctl(const std::filesystem::path& folder) : m_folder(folder / "stub-bin")
    {
        writeTestFile(m_folder / "systemctl",
                      "#!/bin/sh\necho \"$(id -u) $*\" >> \"" + log().string() + "\"\nexit 0\n");
        std::filesystem::permissions(m_folder / "systemctl", std::filesystem::perms(0755));
        const char* path = std::getenv("PATH");
        m_previousPath = path ? path : "";
        setenv("PATH", (m_folder.string() + ":" + m_previousPath).c_str(), 1);
    }
    ~StubSystemctl() { setenv("PATH", m_previousPath.c_str(), 1); }

    std::filesystem::path log() const { return m_folder / "systemctl.log"; }
    std::string calls() const
    {
        std::error_code error;
        return std::filesystem::exists(log(), error) ? kf::core::readFile(log()) : std::string();
    }
    // Waits up to 20 s until the log holds text.
    bool waitFor(const std::string& text) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (calls().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    std::filesystem::path m_folder;
    std::string m_previousPath;
};

} // namespace kf::testing
