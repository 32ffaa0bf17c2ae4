#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/service/DeviceWatch.h"
#include "platform/service/EventLog.h"
#include "platform/service/SessionWatch.h"
#include "platform/service/UserUnit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {
namespace fs = std::filesystem;

TEST(UserUnit, WritesANotifyUnitThatLeavesChildrenAliveAndRemovesIt)
{
    kf::testing::TempRoot root;
    const kf::service::UserUnit unit{"keyfold4-test.service", "Keyfold 4.0 Test", "/opt/key fold/DeviceService"};
    const fs::path file = kf::service::userUnitFolder() / unit.name;
    ASSERT_EQ(file.string().rfind(root.path().string(), 0), 0u) << "below KEYFOLD_ROOT, never the user's own folder";
    EXPECT_TRUE(kf::service::installUserUnit(unit));
    EXPECT_EQ(kf::core::readFile(file), "[Unit]\nDescription=Keyfold 4.0 Test\n\n[Service]\nType=notify\n"
                                        "ExecStart=\"/opt/key fold/DeviceService\"\nKillMode=process\n\n"
                                        "[Install]\nWantedBy=default.target\n");
    const kf::service::UserUnit changed{unit.name, "Other", "/bin/other"};
    EXPECT_FALSE(kf::service::installUserUnit(changed)) << "an installed unit is left as it is";
    EXPECT_NE(kf::core::readFile(file).find("Keyfold 4.0 Test"), std::string::npos);
    kf::service::removeUserUnit(unit.name);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NO_THROW(kf::service::removeUserUnit(unit.name)) << "a missing unit counts as removed";
}

TEST(EventLog, EntriesReachTheDiagnosticLogOnlyWhileTracing)
{
    kf::testing::TempRoot root;
    kf::service::EventLog log("kf-service-layer-test");
    log.write(105, "The service was started.\r\n");
    log.setTracing(true);
    log.write(107, "Information: UserThread STARTUP\r\n");
    std::string text;
    for (const auto& entry : fs::directory_iterator(kf::core::folderPath(kf::core::Folder::Logs))) text += kf::core::readFile(entry.path());
    EXPECT_EQ(text.find("105: The service was started."), std::string::npos) << text;
    EXPECT_NE(text.find("107: Information: UserThread STARTUP\n"), std::string::npos) << "one line, without the CR LF: " << text;
}

TEST(Watches, StartAndStopCleanlyWhetherOrNotTheSystemOffersNotices)
{
    // Containers have neither udev events nor logind: the watches then say so and report nothing.
    for (int round = 0; round < 2; ++round) {
        kf::service::DeviceWatch devices([](kf::service::DeviceChange) {});
        kf::service::SessionWatch sessions([](kf::service::SessionChange) {});
        if (!kf::service::isUserActive()) {
            EXPECT_FALSE(sessions.isWatching());
        }
    }
}

} // namespace
