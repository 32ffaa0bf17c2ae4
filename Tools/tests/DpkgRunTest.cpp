// A real dpkg run as the installer the programs wait for: a small package of the test's own is installed
// with dpkg -i into private folders whose database is the one packageManagerLock() names under the test's
// root. While dpkg works, an installer runs and ServiceKick waits; once dpkg has ended, however it ended
// (finished, or killed with SIGKILL in the middle of its work), nothing runs and the service is started.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/service/PackageManager.h"
#include "Tools/tests/StubSystemctl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(DpkgRun, AnInstallerRunsWhileDpkgWorksAndServiceKickStartsTheServiceAfterItEnds)
{
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "dpkg is killed with SIGKILL" : "dpkg finishes");
        kf::testing::TempRoot root;
        kf::testing::StubSystemctl systemctl{root.path()};
        const fs::path admin = kf::service::packageManagerLock().parent_path();
        const fs::path work = root.path() / "dpkg";
        // The package's postinst says that it runs, then waits for the test.
        const fs::path probe = work / "probe";
        kf::testing::writeTestFile(work / "pkg/DEBIAN/control",
                                   "Package: kf-lock-probe\nVersion: 1.0\nArchitecture: all\n"
                                   "Maintainer: Keyfold tests <tests@keyfold.invalid>\nDescription: lock probe\n");
        kf::testing::writeTestFile(work / "pkg/DEBIAN/postinst",
                                   "#!/bin/sh\n: > \"" + (probe / "running").string() + "\"\ni=0\nwhile [ ! -e \"" +
                                       (probe / "go").string() + "\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\nexit 0\n");
        fs::permissions(work / "pkg/DEBIAN/postinst", fs::perms(0755));
        fs::create_directories(probe);
        ASSERT_EQ(kf::testing::runProgram({"dpkg-deb", "--root-owner-group", "--build", (work / "pkg").string(),
                                           (work / "probe.deb").string()}),
                  0);
        for (const fs::path& folder : {admin / "updates", admin / "info", work / "inst"}) fs::create_directories(folder);
        kf::testing::writeTestFile(admin / "status", "");
        ::unsetenv("DPKG_FRONTEND_LOCKED");  // dpkg takes its frontend lock itself
        ASSERT_FALSE(kf::service::installerRuns()) << "fixture: no installer before dpkg";

        const int dpkg = kf::testing::startProgram({"dpkg", "--admindir=" + admin.string(), "--instdir=" + (work / "inst").string(),
                                                    "--force-not-root", "--force-script-chrootless", "--log=/dev/null",
                                                    "-i", (work / "probe.deb").string()});
        ASSERT_GT(dpkg, 0);
        ASSERT_TRUE(waitUntil([&] { return fs::exists(probe / "running"); })) << "the package's postinst ran";
        EXPECT_TRUE(kf::service::installerRuns()) << "dpkg holds its lock while it installs";

        // The device service, finding an installer at work, starts ServiceKick: it waits while dpkg runs.
        const fs::path trace = kf::core::folderPath(kf::core::Folder::Logs) / "Trace" / "Trace.log";
        fs::create_directories(trace.parent_path());
        const auto traced = [&](const char* text) { return fs::exists(trace) && kf::core::readFile(trace).find(text) != std::string::npos; };
        const int kick = kf::testing::startProgram({SERVICE_KICK});
        ASSERT_GT(kick, 0);
        ASSERT_TRUE(waitUntil([&] { return traced("_tmain"); })) << "ServiceKick runs";
        std::this_thread::sleep_for(500ms);  // several checks, one each 100 ms; none may start the service
        EXPECT_EQ(systemctl.calls(), "") << "no service start while the installer runs";
        EXPECT_FALSE(traced("StartKF4Service"));

        if (killed) {
            ::kill(dpkg, SIGKILL);
            EXPECT_EQ(kf::testing::waitProgram(dpkg), 128 + SIGKILL);
        }
        kf::testing::writeTestFile(probe / "go", "");  // lets the postinst end (orphaned when dpkg was killed)
        if (!killed) {
            EXPECT_EQ(kf::testing::waitProgram(dpkg), 0);
        }
        EXPECT_TRUE(waitUntil([] { return !kf::service::installerRuns(); })) << "dpkg's end ended the installer's run";
        EXPECT_TRUE(systemctl.waitFor("start keyfold4-monitor.service")) << "ServiceKick started the service after dpkg";
        EXPECT_EQ(kf::testing::waitProgram(kick), 0);
    }
}

} // namespace
