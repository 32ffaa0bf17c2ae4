#pragma once
// XDG folders of a test's own: the user's and the system's data and configuration folders below a temporary
// root, named in the environment for the real xdg-mime and the desktop-entry lookups, and unset again when
// the test ends, so that the programs installed on the machine change nothing.
#include "platform/core/testing/TempRoot.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kf::shell::testing {

class XdgFolders {
public:
    explicit XdgFolders(const std::filesystem::path& root)
        : user(root / "user"), system(root / "system"), config(root / "config")
    {
        setenv("XDG_DATA_HOME", user.c_str(), 1);
        setenv("XDG_DATA_DIRS", system.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
    }
    ~XdgFolders()
    {
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) unsetenv(name);
    }
    XdgFolders(const XdgFolders&) = delete;
    XdgFolders& operator=(const XdgFolders&) = delete;

    // The user's default program for a file type or an address scheme ("x-scheme-handler/mailto").
    void setDefault(const std::string& type, const std::string& id) const
    {
        kf::testing::writeTestFile(config / "mimeapps.list", "[Default Applications]\n" + type + "=" + id + "\n");
    }

    const std::filesystem::path user, system, config;
};

} // namespace kf::shell::testing
