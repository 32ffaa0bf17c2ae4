// Writes the disk refuses: the store answers the failure, writes nothing and loses nothing its caller holds.
// The user's settings live on a small file system of their own, filled once the settings to keep are written.
#include "platform/core/Text.h"
#include "platform/core/testing/SmallDisk.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "settings/tests/StoreTestSupport.h"

#include <cstdio>
#include <functional>

namespace kf::settings::testing {
namespace {

using kf::core::copyToField;
using kf::core::fieldText;
using kf::registry::Key;
namespace fs = std::filesystem;

constexpr const char* kScanner = "Full Disk Scanner";
constexpr std::size_t kDiskBytes = 4 << 20;

std::string hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

const std::string kDiskFull = hex(HRESULT_FROM_WIN32(ERROR_DISK_FULL));

class StoreOnFullDisk : public StoreTest {
protected:
    // Runs body in a child process whose user settings database is made afresh on a small file system;
    // body gets the store and a way to fill that file system and to free it again.
    kf::testing::SmallDiskRun runWithUserSettingsOnSmallDisk(
        const std::function<std::string(IKeyfoldConfig&, const std::function<void(bool)>& diskFull)>& body)
    {
        const fs::path folder = fs::path(kf::registry::userDatabasePath()).parent_path();
        fs::create_directories(folder);
        return kf::testing::runOnSmallDisk(folder, kDiskBytes, [&]() -> std::string {
            kf::registry::closeDatabases();
            auto store = createStore();
            if (!store) return "no store";
            const auto diskFull = [&](bool full) {
                if (full) {
                    // The last connection cuts the database's log back to nothing, so every write needs new space.
                    kf::registry::closeDatabases();
                    kf::testing::fillDisk(folder);
                } else {
                    fs::remove(folder / ".fill");
                }
            };
            return body(*store, diskFull);
        });
    }
};

TEST_F(StoreOnFullDisk, AFailedStoreOfTheActiveConfigurationKeepsTheCopyAndItsEdits)
{
    const auto run = runWithUserSettingsOnSmallDisk([](IKeyfoldConfig& store, const auto& diskFull) -> std::string {
        store.SetActiveHardware(GUID::create(), kScanner);
        _KFCONFIG config{};
        copyToField(config.name, "Kept");
        LONG count = 0;
        if (store.StoreConfigInfo(kScanner, &config) != S_OK || store.LoadConfigInfo(kScanner, 0, &count) != S_OK || count != 1)
            return "fixture: one stored configuration";
        const std::string keyPath = productPath(kScanner, "ScanProfiles", fieldText(config.keyname));
        _KFCONFIG* copy = nullptr;
        if (store.SetActiveConfig(0) != S_OK || store.GetActiveConfig(&copy) != S_OK) return "fixture: the active copy";
        copy->Intensity = 42;
        copy->flags |= KFCNFGFLAG_SAVE;

        diskFull(true);
        const HRESULT refused = store.StoreActiveConfig();
        _KFCONFIG* again = nullptr;
        const bool kept = store.GetActiveConfig(&again) == S_OK && again == copy && again->Intensity == 42 &&
                          (again->flags & KFCNFGFLAG_SAVE);
        const DWORD whileFull = Key::open(HKEY_CURRENT_USER, keyPath).readDword("Intensity").value_or(99);

        diskFull(false);
        const HRESULT stored = store.StoreActiveConfig();
        const DWORD after = Key::open(HKEY_CURRENT_USER, keyPath).readDword("Intensity").value_or(99);
        return hex(refused) + (kept ? " kept " : " lost ") + std::to_string(whileFull) + " " + hex(stored) + " " +
               std::to_string(after);
    });
    if (!run.ran) GTEST_SKIP() << run.skipReason;
    // The write fails as disk full, the copy is the same with its edits, nothing of them reached the
    // registry; once there is space the same copy is stored.
    EXPECT_EQ(run.answer, kDiskFull + " kept 0 00000000 42");
}

TEST_F(StoreOnFullDisk, WritersWhoseKeyCannotBeCreatedAnswerTheFailureAndWriteNothing)
{
    struct Writer {
        const char* name;
        std::function<HRESULT(IKeyfoldConfig&, const std::string& scanner)> write;
    };
    const Writer writers[] = {
        {"StoreConfigInfo",
         [](IKeyfoldConfig& store, const std::string& scanner) {
             _KFCONFIG config{};
             copyToField(config.name, "New");
             return store.StoreConfigInfo(scanner, &config);
         }},
        {"StoreEventInfo",
         [](IKeyfoldConfig& store, const std::string& scanner) {
             _KFEVENT event{};
             copyToField(event.keyname, "Button1");
             return store.StoreEventInfo(scanner, &event);
         }},
        {"StoreCopyFolderOptions",
         [](IKeyfoldConfig& store, const std::string& scanner) {
             return store.StoreCopyFolderOptions(scanner, KFCPYFLAG_BYWEEK, "/srv/copies");
         }},
        {"UpdateCopyCount", [](IKeyfoldConfig& store, const std::string& scanner) { return store.UpdateCopyCount(scanner, 3); }},
    };
    const auto run = runWithUserSettingsOnSmallDisk([&](IKeyfoldConfig& store, const auto& diskFull) {
        diskFull(true);
        std::vector<HRESULT> answers;
        for (const auto& writer : writers) answers.push_back(writer.write(store, std::string(kScanner) + " " + writer.name));
        diskFull(false);
        // One line per writer: its answer, and whether its scanner's key exists once there is space again.
        std::string lines;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const bool exists = Key::tryOpen(HKEY_CURRENT_USER, productPath(std::string(kScanner) + " " + writers[i].name)).has_value();
            lines += hex(answers[i]) + (exists ? " written\n" : " nothing\n");
        }
        return lines;
    });
    if (!run.ran) GTEST_SKIP() << run.skipReason;
    std::size_t start = 0;
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        const auto end = run.answer.find('\n', start);
        ASSERT_NE(end, std::string::npos) << run.answer;
        EXPECT_EQ(run.answer.substr(start, end - start), kDiskFull + " nothing");
        start = end + 1;
    }
}

} // namespace
} // namespace kf::settings::testing
