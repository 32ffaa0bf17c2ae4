// Two processes storing configurations and events while a third reads: every record a reader sees is
// whole, nothing a writer stored is lost, and the backup ends up holding the same tree.
#include "platform/core/testing/TempRoot.h"
#include "settings/ProductKey.h"
#include "settings/tests/SeededRecords.h"
#include "settings/tests/StoreTestSupport.h"

#include <map>

namespace kf::settings::testing {
namespace {

constexpr const char* kScanner = "Shared Scanner";
constexpr int kRounds = 3;

using StoreProcesses = StoreTest;

TEST_F(StoreProcesses, WritersAndAReaderNeverSeeHalfARecordAndLoseNothing)
{
    const std::string stopFile = (m_root.path() / "writers-done").string();
    const int reader = startProgram({KF_STORE_WORKER, "read", kScanner, stopFile});
    const int writerA = startProgram({KF_STORE_WORKER, "write", kScanner, "A", std::to_string(kRounds)});
    const int writerB = startProgram({KF_STORE_WORKER, "write", kScanner, "B", std::to_string(kRounds)});
    EXPECT_EQ(waitProgram(writerA), 0);
    EXPECT_EQ(waitProgram(writerB), 0);
    kf::testing::writeTestFile(stopFile, "");
    EXPECT_EQ(waitProgram(reader), 0) << "the reader saw a record that was not whole";

    auto store = createStore();
    LONG count = 0;
    ASSERT_EQ(store->LoadConfigInfo(kScanner, 0, &count), S_OK);
    ASSERT_EQ(count, 20);
    std::map<std::string, LONG> seeds;
    for (LONG i = 0; i < count; ++i) {
        _KFCONFIG config{};
        ASSERT_EQ(store->GetConfig(i, &config), S_OK);
        seeds[kf::core::fieldText(config.keyname)] = wholeSeed(config).value_or(-1);
    }
    ASSERT_EQ(store->LoadEventInfo(kScanner, &count), S_OK);
    ASSERT_EQ(count, 20);
    for (LONG i = 0; i < count; ++i) {
        _KFEVENT event{};
        ASSERT_EQ(store->GetEvent(i, &event), S_OK);
        seeds[kf::core::fieldText(event.keyname)] = wholeSeed(event).value_or(-1);
    }
    for (const char* writer : {"A", "B"})
        for (int i = 0; i < 10; ++i) {
            const std::string name = std::string(writer) + "-" + std::to_string(i);
            EXPECT_EQ(seeds["*" + name + "*"], kRounds * 1000 + i) << name << ": the last round's configuration";
            EXPECT_EQ(seeds[name], kRounds * 1000 + i) << name << ": the last round's event";
        }
    store.reset();

    // Every process backed up at its last release; the backup holds what the product key holds.
    std::string backup = userTreeText(std::string(kBackupKey));
    std::string product = userTreeText(std::string(kProductKey));
    for (std::string* text : {&backup, &product}) {
        const std::string root = text == &backup ? std::string(kBackupKey) : std::string(kProductKey);
        for (auto at = text->find(root); at != std::string::npos; at = text->find(root, at)) text->replace(at, root.size(), "ROOT");
    }
    EXPECT_EQ(backup, product);
}

} // namespace
} // namespace kf::settings::testing
