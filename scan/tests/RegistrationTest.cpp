// JobRunner's registration switches, checked in the registry as kfreg shows it.
#include "interfaces/IKF4Scan.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "scan/tests/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

using namespace kf::scan::testing;

namespace {

// "key|value line" for every value, "key|" for every key: the dump's content without its order.
std::set<std::string> dumpEntries(const std::string& key)
{
    // Starts as a failure, so a run that leaves the status unset counts as one that failed.
    int status = -1;
    const std::string dump = kf::testing::programOutput({kfregProgram(), "dump", key}, &status);
    std::set<std::string> entries;
    // A failed dump gives the empty set. A key that exists but holds nothing still gives one
    // entry, its own name with a bar, so the two results differ.
    if (status != 0) return entries;
    std::istringstream lines(dump);
    std::string current;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            // Cuts the brackets off a key header: [A\B] has five characters, so substr(1, 3) gives
            // A\B. The value lines that follow belong to this key until the next header.
            current = line.substr(1, line.size() - 2);
            entries.insert(current + "|");
        } else {
            entries.insert(current + "|" + line);
        }
    }
    return entries;
}

// Lists the whole content expected below Software\Classes of the given root, bare keys included,
// in the form dumpEntries produces. The test compares complete sets, so a key or value too many
// fails just as a missing one does.
std::set<std::string> serverEntries(const std::string& root)
{
    const std::string classes = root + "\\Software\\Classes";
    const std::string clsid = classes + "\\CLSID\\" + CLSID_KF4Scan.toString();
    const std::string appId = APPID_JobRunner.toString();
    // canonical gives an absolute path with links resolved, which is the form expected in
    // LocalServer32; it throws if the program does not exist.
    const std::string program = std::filesystem::canonical(jobRunnerProgram()).string();
    return {
        classes + "|",
        classes + "\\AppID|",
        classes + "\\AppID\\JobRunner|",
        classes + "\\AppID\\JobRunner|\"AppID\" = REG_SZ \"" + appId + "\"",
        classes + "\\AppID\\" + appId + "|",
        classes + "\\AppID\\" + appId + "|@ = REG_SZ \"JobRunner\"",
        classes + "\\CLSID|",
        clsid + "|",
        clsid + "|@ = REG_SZ \"KF4Scan Class\"",
        clsid + "|\"AppID\" = REG_SZ \"" + appId + "\"",
        clsid + "\\LocalServer32|",
        clsid + "\\LocalServer32|@ = REG_SZ \"" + program + "\"",
        clsid + "\\ProgID|",
        clsid + "\\ProgID|@ = REG_SZ \"JobRunner.KF4Scan.1\"",
        clsid + "\\VersionIndependentProgID|",
        clsid + "\\VersionIndependentProgID|@ = REG_SZ \"JobRunner.KF4Scan\"",
        clsid + "\\TypeLib|",
        clsid + "\\TypeLib|@ = REG_SZ \"" + LIBID_JobRunnerLib.toString() + "\"",
        classes + "\\JobRunner.KF4Scan|",
        classes + "\\JobRunner.KF4Scan|@ = REG_SZ \"KF4Scan Class\"",
        classes + "\\JobRunner.KF4Scan\\CLSID|",
        classes + "\\JobRunner.KF4Scan\\CLSID|@ = REG_SZ \"" + CLSID_KF4Scan.toString() + "\"",
        classes + "\\JobRunner.KF4Scan\\CurVer|",
        classes + "\\JobRunner.KF4Scan\\CurVer|@ = REG_SZ \"JobRunner.KF4Scan.1\"",
        classes + "\\JobRunner.KF4Scan.1|",
        classes + "\\JobRunner.KF4Scan.1|@ = REG_SZ \"KF4Scan Class\"",
        classes + "\\JobRunner.KF4Scan.1\\CLSID|",
        classes + "\\JobRunner.KF4Scan.1\\CLSID|@ = REG_SZ \"" + CLSID_KF4Scan.toString() + "\"",
    };
}

// What an earlier registration of the product left in the AppID: a service to run as, and permissions.
void seedOldAppIdValues(HKEY root)
{
    // serverEntries lists neither the service nor the permissions, so registering has to remove
    // them and not just add its own values.
    auto key = kf::registry::Key::create(root, "Software\\Classes\\AppID\\" + APPID_JobRunner.toString());
    key.writeString("", "JobRunner");
    key.writeString("LocalService", "KeyfoldScan");
    const unsigned char descriptor[] = {1, 0, 4, 0x80};
    key.writeBinary("LaunchPermission", descriptor, sizeof descriptor);
    key.writeBinary("AccessPermission", descriptor, sizeof descriptor);
}

} // namespace

TEST(JobRunnerRegistration, RegisteringTwiceLeavesExactlyTheServerEntriesAndUnregisteringRemovesThem)
{
    struct Case {
        const char* why;
        HKEY root;
        const char* rootName;
        const char* otherRoot;
        const char* doRegister;
        const char* doUnregister;
    };
    // The rows also mix a leading dash with a slash and include one lower-case spelling, so both
    // switch styles are exercised.
    const Case cases[] = {
        {"machine", HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "-RegServer", "/unregserver"},
        {"per user", HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "/RegServerPerUser", "-UnregServerPerUser"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Made anew for each row and destroyed at its end, so the per-user row does not start from
        // what the machine row left.
        kf::testing::TempRoot root;
        seedOldAppIdValues(c.root);
        ASSERT_EQ(kf::testing::runProgram({jobRunnerProgram(), c.doRegister}), 0);
        ASSERT_EQ(kf::testing::runProgram({jobRunnerProgram(), c.doRegister}), 0);
        EXPECT_EQ(dumpEntries(std::string(c.rootName) + "\\Software\\Classes"), serverEntries(c.rootName))
            << "no LocalService, no permissions, nothing twice";
        // Even an empty Classes key would give an entry here, so registering must not have made
        // the key under the other root at all.
        EXPECT_TRUE(dumpEntries(std::string(c.otherRoot) + "\\Software\\Classes").empty());

        ASSERT_EQ(kf::testing::runProgram({jobRunnerProgram(), c.doUnregister}), 0);
        // Only the Classes key itself may stay: the AppID and CLSID parents must be gone too.
        const std::set<std::string> emptyClasses{std::string(c.rootName) + "\\Software\\Classes|"};
        EXPECT_EQ(dumpEntries(std::string(c.rootName) + "\\Software\\Classes"), emptyClasses);
    }
}

TEST(JobRunnerRegistration, FailedRegistrationPrintsTheCodeAndExitsOne)
{
    kf::testing::TempRoot root;
    // The machine's settings cannot be written where the installation's database cannot be made.
    const auto database = std::filesystem::path(kf::registry::machineDatabasePath());
    // create_directories makes the parents as well. A directory in the file's place cannot be
    // opened for writing even by root, so the failure does not depend on the rights the test runs
    // with.
    std::filesystem::create_directories(database);  // a folder where the database file belongs
    int status = -1;
    const std::string output = kf::testing::programOutput({jobRunnerProgram(), "-RegServer"}, &status, true);
    EXPECT_EQ(status, 1);
    // Failed HRESULTs have the top bit set and print as 0x8 and more digits, for example
    // 0x80004005; the exact code is left open.
    EXPECT_NE(output.find("registration failed: 0x8"), std::string::npos) << output;
}
