// The package's dpkg hooks with the real dpkg: a small package of the test's own is installed with
// dpkg -i into private folders, with the hooks read from the user's dpkg configuration; ServiceKick waits
// for the installer as the device service starts it, and starts the service only after dpkg has ended.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "Tools/tests/StubSystemctl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool installerRuns()
{
    const HANDLE installer = OpenMutex(SYNCHRONIZE, FALSE, "Global\\_MSIExecute");
    if (!installer) return false;
    CloseHandle(installer);
    return true;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (m_old) setenv(m_name, m_old->c_str(), 1);
        else unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(InstallerHooks, ADpkgRunHoldsTheInstallersMutexAndServiceKickStartsTheServiceAfterIt)
{
    kf::testing::TempRoot root;
    kf::testing::StubSystemctl systemctl{root.path()};
    const fs::path work = root.path() / "dpkg";
    // The package's postinst tells whether an installer was seen while it ran, then waits for the test.
    const fs::path probe = work / "probe";
    kf::testing::writeTestFile(work / "pkg/DEBIAN/control", "Package: kf-hook-probe\nVersion: 1.0\nArchitecture: all\n"
                                                            "Maintainer: Keyfold tests <tests@keyfold.invalid>\nDescription: hook probe\n");
    kf::testing::writeTestFile(work / "pkg/DEBIAN/postinst",
                               "#!/bin/sh\nif \"" KF_KFOBJ "\" exists 'Global\\_MSIExecute' >/dev/null 2>&1; then echo held; else echo free; fi > \"" +
                                   (probe / "during").string() + ".part\"\nmv \"" + (probe / "during").string() + ".part\" \"" +
                                   (probe / "during").string() + "\"\ni=0\nwhile [ ! -e \"" + (probe / "go").string() +
                                   "\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\nexit 0\n");
    fs::permissions(work / "pkg/DEBIAN/postinst", fs::perms(0755));
    fs::create_directories(probe);
    ASSERT_EQ(kf::testing::runProgram({"dpkg-deb", "--root-owner-group", "--build", (work / "pkg").string(), (work / "probe.deb").string()}), 0);
    for (const char* folder : {"admin/updates", "admin/info", "inst"}) fs::create_directories(work / folder);
    kf::testing::writeTestFile(work / "admin/status", "");
    // dpkg reads the user's configuration after the machine's: the package's hook file, as installed.
    kf::testing::writeTestFile(work / "home/.dpkg.cfg", kf::core::readFile(KF_DPKG_HOOKS));
    const ScopedVariable home("HOME", (work / "home").string());
    ASSERT_FALSE(installerRuns()) << "fixture: no installer before dpkg";

    const int dpkg = kf::testing::startProgram({"dpkg", "--admindir=" + (work / "admin").string(), "--instdir=" + (work / "inst").string(),
                                                "--force-not-root", "--force-script-chrootless", "--log=/dev/null", "-i",
                                                (work / "probe.deb").string()});
    ASSERT_GT(dpkg, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(probe / "during"); })) << "the package's postinst ran";
    EXPECT_EQ(kf::core::readFile(probe / "during"), "held\n") << "the installer's mutex exists while dpkg installs";
    EXPECT_TRUE(installerRuns());

    // The device service, finding an installer at work, starts ServiceKick: it waits while dpkg runs.
    fs::create_directories(kf::core::folderPath(kf::core::Folder::Logs) / "Trace");
    const int kick = kf::testing::startProgram({SERVICE_KICK});
    ASSERT_GT(kick, 0);
    std::this_thread::sleep_for(500ms);  // several checks, one each 100 ms; none may start the service
    EXPECT_EQ(systemctl.calls(), "") << "no service start while the installer runs";

    kf::testing::writeTestFile(probe / "go", "");
    EXPECT_EQ(kf::testing::waitProgram(dpkg), 0) << "the hooks never fail dpkg";
    EXPECT_TRUE(systemctl.waitFor("start keyfold4-monitor.service")) << "ServiceKick started the service after dpkg";
    EXPECT_EQ(kf::testing::waitProgram(kick), 0);
    EXPECT_TRUE(waitUntil([] { return !installerRuns(); })) << "dpkg's end ended the hold";
}

} // namespace
