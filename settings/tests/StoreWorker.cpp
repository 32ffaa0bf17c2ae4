// A program that uses the settings store as other processes do, for the tests across processes:
//   StoreWorker write SCANNER PREFIX ROUNDS   stores 10 configurations and 10 events ROUNDS times, each
//                                             round with new values, creating the store per 5 records
//   StoreWorker read SCANNER STOPFILE          loads everything until STOPFILE exists; exit 3 when a
//                                              loaded record is not whole
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "settings/tests/SeededRecords.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace kf::settings::testing;

namespace {

constexpr int kRecords = 10;

ComPtr<IKeyfoldConfig> createStore()
{
    CLSID clsid{};
    ComPtr<IKeyfoldConfig> store;
    if (FAILED(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &clsid))) return store;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, store.putVoid());
    return store;
}

int write(const std::string& scanner, const std::string& prefix, int rounds)
{
    ComPtr<IKeyfoldConfig> store;
    for (int round = 1; round <= rounds; ++round) {
        for (int i = 0; i < kRecords; ++i) {
            if (i % 5 == 0) store = createStore();
            if (!store) return 2;
            const LONG seed = round * 1000 + i;
            _KFCONFIG config = seededConfig("*" + prefix + "-" + std::to_string(i) + "*", seed);
            _KFEVENT event = seededEvent(prefix + "-" + std::to_string(i), seed);
            if (FAILED(store->StoreConfigInfo(scanner, &config)) || FAILED(store->StoreEventInfo(scanner, &event))) {
                std::fprintf(stderr, "StoreWorker: storing %s-%d failed\n", prefix.c_str(), i);
                return 2;
            }
        }
    }
    return 0;
}

int read(const std::string& scanner, const std::filesystem::path& stopFile)
{
    long loads = 0;
    for (bool last = false; !last;) {
        last = std::filesystem::exists(stopFile); // one more pass after the writers are done
        const auto store = createStore();
        if (!store) return 2;
        LONG count = 0;
        if (FAILED(store->LoadConfigInfo(scanner, 0, &count))) return 2;
        for (LONG i = 0; i < count; ++i) {
            _KFCONFIG config{};
            store->GetConfig(i, &config);
            if (!wholeSeed(config)) {
                std::fprintf(stderr, "StoreWorker: configuration %s is not whole\n", config.keyname);
                return 3;
            }
        }
        if (FAILED(store->LoadEventInfo(scanner, &count))) return 2;
        for (LONG i = 0; i < count; ++i) {
            _KFEVENT event{};
            store->GetEvent(i, &event);
            if (!wholeSeed(event)) {
                std::fprintf(stderr, "StoreWorker: event %s is not whole\n", event.keyname);
                return 3;
            }
        }
        ++loads;
    }
    std::printf("%ld\n", loads);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "write") == 0) return write(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) return read(argv[2], argv[3]);
    std::fprintf(stderr, "usage: StoreWorker write SCANNER PREFIX ROUNDS | read SCANNER STOPFILE\n");
    return 2;
}
