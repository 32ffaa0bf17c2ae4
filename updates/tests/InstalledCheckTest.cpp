/*
 * Runs isInstalled over a table of types, paths, package names and wanted versions, then checks
 * the version helpers beside it. Each test builds an Installation, a real folder tree under the
 * temporary folder, and passes its InstallContext to every call, so that <root> and the
 * installation's own version have known values. The dpkg rows take their wanted versions from what
 * dpkg-query reports on the machine running the test, so they need a system with dpkg.
 */
#include "updates/InstalledCheck.h"
#include "updates/UpdateVersion.h"

#include "platform/shell/Run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace kf::updates;
namespace fs = std::filesystem;

namespace {

// A module folder with one file, below an installation prefix that carries a version of its own.
struct Installation {
    // The process id keeps parallel test processes apart. Two Installations alive in one process
    // would share this folder, and the first one destroyed would delete it for both.
    fs::path prefix = fs::temp_directory_path() / ("kf-installed-" + std::to_string(::getpid()));
    InstallContext context;

    explicit Installation(std::string version)
    {
        // The folders must exist first, because an ofstream creates the file but not its parents.
        fs::create_directories(prefix / "lib" / "keyfold4");
        std::ofstream(prefix / "lib" / "keyfold4" / "Updates.so") << "module";
        context.root = prefix / "lib" / "keyfold4";
        context.installPrefix = prefix;
        context.projectVersion = std::move(version);
    }
    ~Installation() { fs::remove_all(prefix); }
};

std::string dpkgVersion()
{
    // An empty string stands for a command that could not be run. Otherwise epoch and revision are
    // cut off, as "1:2.3.4-1" becomes "2.3.4".
    kf::shell::RunResult run;
    if (FAILED(kf::shell::runAndCapture({"dpkg-query", "-W", "-f=${Version}", "dpkg"}, &run))) return {};
    return upstreamVersion(run.output);
}

// The version with its last number moved by delta ("1.21.22" + 1 -> "1.21.23").
std::string shifted(const std::string& version, int delta)
{
    // Needs at least one number, since back() of an empty vector is undefined. The signed cast
    // lets delta be negative, but a last number of 0 moved by -1 would wrap to a huge value.
    auto numbers = versionNumbers(version);
    numbers.back() = static_cast<unsigned long>(static_cast<long>(numbers.back()) + delta);
    std::string text;
    for (const auto n : numbers) text += (text.empty() ? "" : ".") + std::to_string(n);
    return text;
}

} // namespace

TEST(InstalledCheck, AnswersTypesFilesAndVersionsAsTheOracleSays)
{
    Installation install("4.6.912.4240");
    const std::string dpkg = dpkgVersion();
    // Both fixture checks must stand before the table, whose rows call shifted() while it is being
    // built.
    ASSERT_GE(versionNumbers(dpkg).size(), 2u) << "fixture: dpkg's own version from dpkg-query";
    ASSERT_GT(versionNumbers(dpkg).back(), 0u) << "fixture: a version whose last number can go down";
    struct Case { const char* why; long type; std::string progid; std::string version; long expected; };
    // The wanted version is a lower bound: 4.6.912.4240 satisfies 4.6, while 4.7 gives
    // KFINSTALL_FOUND_OLD because 6 is below 7 in the second place.
    const Case cases[] = {
        {"type 0", 0, "<root>/Updates.so", "1", KFINSTALL_WRONGPARM},
        {"type 5", 5, "<root>/Updates.so", "1", KFINSTALL_WRONGPARM},
        {"type 1, present", 1, "<root>/Updates.so", "", KFINSTALL_FOUND},
        {"type 1, wildcard", 1, "<root>/Upd*.so", "", KFINSTALL_FOUND},
        {"type 1, absent", 1, "<root>/Missing.so", "", KFINSTALL_NOTFOUND},
        {"type 1, a folder is no file", 1, "<root>", "", KFINSTALL_NOTFOUND},
        {"macro in capitals", 1, "<ROOT>/Updates.so", "", KFINSTALL_FOUND},
        {"the rest keeps its case", 1, "<root>/UPDATES.SO", "", KFINSTALL_NOTFOUND},
        {"<SYS> in capitals", 1, "<SYS>/os-release", "", KFINSTALL_FOUND},
        {"4.6.912.4240 against 4.6", 2, "<root>/Updates.so", "4.6", KFINSTALL_FOUND},
        {"older installation", 3, "<root>/Updates.so", "4.7", KFINSTALL_FOUND_OLD},
        {"dpkg, lower wanted", 2, "/usr/bin/dpkg", shifted(dpkg, -1), KFINSTALL_FOUND},
        {"dpkg, equal wanted", 2, "/usr/bin/dpkg", dpkg, KFINSTALL_FOUND},
        {"dpkg, higher wanted", 3, "/usr/bin/dpkg", shifted(dpkg, 1), KFINSTALL_FOUND_OLD},
        {"below the installation: its version", 2, "<root>/Updates.so", "1", KFINSTALL_FOUND},
        {"package dpkg, equal", 4, "dpkg", dpkg, KFINSTALL_FOUND},
        {"package dpkg, higher wanted", 4, "dpkg", shifted(dpkg, 1), KFINSTALL_FOUND_OLD},
        {"no such package", 4, "no-such-package", "1", KFINSTALL_NOTFOUND},
        {"an option is no package name", 4, "-x", "1", KFINSTALL_NOTFOUND},
        {"a command is no package name", 4, "a;b", "1", KFINSTALL_NOTFOUND},
        {"types 2 and 3 of a missing file", 2, "<root>/Missing.so", "1", KFINSTALL_NOTFOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isInstalled(c.type, c.progid, c.version, install.context), c.expected);
    }
}

TEST(InstalledCheck, ComparesVersionNumbersInOrder)
{
    // Each number compared by itself would call 5.0.0.0 older than 4.6.0.0.
    Installation five("5.0.0.0");
    // The first differing number decides: 5 beats 4, so the 0 against 6 behind it no longer
    // counts.
    EXPECT_EQ(isInstalled(2, "<root>/Updates.so", "4.6", five.context), KFINSTALL_FOUND);
    EXPECT_EQ(isInstalled(2, "<root>/Updates.so", "4.6.0.0", five.context), KFINSTALL_FOUND);
    EXPECT_EQ(isInstalled(2, "<root>/Updates.so", "5.0.0.1", five.context), KFINSTALL_FOUND_OLD);
    // Numbers compare by value, 9 below 10, where a text comparison would put "1.10" first.
    EXPECT_LT(compareDottedVersions("1.9", "1.10"), 0);
    // Missing trailing numbers count as zero.
    EXPECT_EQ(compareDottedVersions("4.6", "4.6.0.0"), 0);
    EXPECT_EQ(upstreamVersion("1:2.3.4-1"), "2.3.4");
    EXPECT_EQ(upstreamVersion("2.3.4"), "2.3.4");
}
