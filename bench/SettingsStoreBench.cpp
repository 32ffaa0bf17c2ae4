// Loading the active scanner's settings through the store: 20 configurations and 10 events with the
// virtual scanner as the active device, timed beside plain SQLite reading the same rows of the same
// database file in the same run (the least a store over this registry can cost). Creating and releasing
// a store, with its backup, is timed on its own: once with nothing changed since the last backup, once
// after a change. Target: the load below 5 ms.
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kConfigurations = 20;
constexpr int kEvents = 10;
constexpr double kLoadTargetMs = 5.0;
// This name is also spelled out in lower case in PlainReader::readAll() and in the key path that
// benchmark() writes "Tick" to. Changing it here alone would send the reference reader to a key
// that does not exist.
constexpr const char* kScanner = "Bench Scanner";
constexpr const char* kScannerClass = "{6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C13}";

// Expects at least one argument, since the program name in front serves as the error text.
void run(const std::vector<std::string>& arguments)
{
    if (kf::testing::runProgram(arguments) != 0) throw std::runtime_error(arguments.front() + " failed");
}

// Only failure codes throw; success codes other than S_OK, such as S_FALSE, pass.
void check(HRESULT hr, const char* what)
{
    if (FAILED(hr)) throw std::runtime_error(std::string(what) + " failed: " + kf::core::nameForHResult(hr));
}

// Milliseconds of the best of rounds runs of each, alternating so that both meet the same load.
std::pair<double, double> bestMs(int rounds, const std::function<void()>& ours, const std::function<void()>& theirs)
{
    auto timeOf = [](const std::function<void()>& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    // The start value is larger than any real time, so the first round always replaces it. Without
    // a second function bestTheirs stays at 1e300, and callers that pass nullptr must ignore it.
    // The minimum is kept because interference from other processes can only lengthen a round.
    double bestOurs = 1e300, bestTheirs = 1e300;
    for (int i = 0; i < rounds; ++i) {
        bestOurs = std::min(bestOurs, timeOf(ours));
        // A std::function made from nullptr is empty and tests false; calling it would throw
        // std::bad_function_call.
        if (theirs) bestTheirs = std::min(bestTheirs, timeOf(theirs));
    }
    return {bestOurs, bestTheirs};
}

// Goes through the ProgID and in-process activation as a client would, so the store module has to
// be registered first. The returned pointer holds the reference, and resetting it releases the
// store.
ComPtr<IKeyfoldConfig> createStore()
{
    ComPtr<IKeyfoldConfig> store;
    CLSID clsid{};
    check(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &clsid), "CLSIDFromProgID");
    check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, store.putVoid()), "creating the store");
    return store;
}

// The reference: every value of the scanner's configuration and event keys, read straight from the
// user's registry database with prepared statements.
class PlainReader {
public:
    explicit PlainReader(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        sqlite3_prepare_v2(m_db, "SELECT id FROM keys WHERE parent = ? AND fold = ?", -1, &m_child, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT id FROM keys WHERE parent = ?", -1, &m_children, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT name, type, data FROM vals WHERE key = ?", -1, &m_values, nullptr);
        // The result codes of the three prepare calls are not looked at one by one, because SQLite
        // leaves the statement pointer null when preparing fails.
        if (!m_child || !m_children || !m_values) throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    ~PlainReader()
    {
        // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while any of
        // them is still open. Finalizing a null statement does nothing.
        sqlite3_finalize(m_child);
        sqlite3_finalize(m_children);
        sqlite3_finalize(m_values);
        sqlite3_close(m_db);
    }

    // The number of values read below product\scanner\<subkey>\*.
    int readAll(const std::string& subkey)
    {
        // The walk starts at key 1, the parent of "software", and goes down one name at a time in
        // folded lower case. A missing name gives 0 and the walk carries on from there without an
        // error, so it is the count comparison in benchmark() that shows whether it arrived.
        std::int64_t id = 1;
        for (const char* name : {"software", "trevalon", "keyfold 4.0", "bench scanner"}) id = child(id, name);
        id = child(id, kf::core::toLower(subkey));
        int values = 0;
        sqlite3_bind_int64(m_children, 1, id);
        // The ids are collected first, so the child statement is finished and reset before the
        // value queries start. Only direct children are visited, and values deeper down are not
        // counted.
        std::vector<std::int64_t> keys;
        while (sqlite3_step(m_children) == SQLITE_ROW) keys.push_back(sqlite3_column_int64(m_children, 0));
        sqlite3_reset(m_children);
        for (const auto key : keys) {
            sqlite3_bind_int64(m_values, 1, key);
            while (sqlite3_step(m_values) == SQLITE_ROW) {
                // Fetches the data column, so the reference does more than step over rows. Result
                // columns count from 0, while the bound parameters above count from 1.
                sqlite3_column_blob(m_values, 2);
                ++values;
            }
            // Needed before the next key is bound: SQLite rejects a bind on a statement that has
            // been stepped and not reset.
            sqlite3_reset(m_values);
        }
        return values;
    }

private:
    // Returns the id of the first match, or 0 if there is none. The id is read before the reset,
    // which ends access to the row.
    std::int64_t child(std::int64_t parent, const std::string& fold)
    {
        sqlite3_bind_int64(m_child, 1, parent);
        sqlite3_bind_text(m_child, 2, fold.c_str(), -1, SQLITE_TRANSIENT);
        const std::int64_t id = sqlite3_step(m_child) == SQLITE_ROW ? sqlite3_column_int64(m_child, 0) : 0;
        sqlite3_reset(m_child);
        return id;
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_child = nullptr;
    sqlite3_stmt* m_children = nullptr;
    sqlite3_stmt* m_values = nullptr;
};

// Shared by the device description and the stored events, so that each event's keyname is one of
// the buttons the device declares.
std::string buttonName(int i) { return "Button" + std::to_string(i); }

void writeScannerDescription(const kf::testing::TempRoot& root)
{
    std::string buttons;
    // The comma is put before every name but the first, giving "Button0,Button1" and so on up to
    // "Button9" with none left over at the end.
    for (int i = 0; i < kEvents; ++i) buttons += (i ? "," : "") + buttonName(i);
    kf::testing::writeTestFile(root.path() / "var/lib/keyfold4/shared/VirtualScanners/Bench.ini",
                               std::string("[Device]\nClassId=") + kScannerClass + "\nName=" + kScanner +
                                   "\nButtons=" + buttons + "\nFeeder=1\nDuplexFeeder=1\n[Scan]\nMode=color\nResolution=300\n");
}

// Registers and fills the store, proves that both readers see the same records, and only then
// measures. The exit status is 0 only if the counts agree and the load stays under its target.
int benchmark()
{
    kf::testing::TempRoot root;
    writeScannerDescription(root);
    run({KF_REGSVR, KF_REGISTRY_MODULE, KF_VIRTUAL_SCANNER_MODULE});
    // The parse result is dereferenced without a test, so kScannerClass must remain a well-formed
    // GUID. The same text goes into the device description, which ties the two together.
    const GUID scannerClass = *GUID::parse(kScannerClass);

    auto store = createStore();
    check(store->SetActiveHardware(scannerClass, kScanner), "SetActiveHardware");
    for (int i = 0; i < kConfigurations; ++i) {
        _KFCONFIG* config = nullptr;
        // Selecting -1 again in each pass starts from the defaults and not from the configuration
        // stored just before. The edits made through the returned pointer are what
        // StoreActiveConfig() saves, as it takes no argument.
        check(store->SetActiveConfig(-1), "SetActiveConfig");
        check(store->GetActiveConfig(&config), "GetActiveConfig"); // the device's defaults
        config->flags |= KFCNFGFLAG_SAVE;
        kf::core::copyToField(config->name, "Configuration " + std::to_string(i));
        check(store->StoreActiveConfig(), "StoreActiveConfig");
    }
    for (int i = 0; i < kEvents; ++i) {
        _KFEVENT event{};
        kf::core::copyToField(event.keyname, buttonName(i));
        kf::core::copyToField(event.name, "Event " + std::to_string(i));
        event.transfer = KFTRANSFER_PDF;
        check(store->StoreEventInfo(kScanner, &event), "StoreEventInfo");
    }

    // Both sides read the same records before any time counts.
    LONG configurations = 0, events = 0;
    check(store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &configurations), "LoadConfigInfo");
    check(store->LoadEventInfo(kScanner, &events), "LoadEventInfo");
    PlainReader plain(kf::registry::userDatabasePath());
    const int plainValues = plain.readAll("ScanProfiles") + plain.readAll("EventProfiles");
    // Each configuration accounts for 33 values and each event for 7, so the plain reader must
    // find 20 x 33 + 10 x 7 = 730. If the store starts writing more or fewer values per record,
    // these factors have to follow.
    if (configurations != kConfigurations || events != kEvents || plainValues != kConfigurations * 33 + kEvents * 7) {
        std::fprintf(stderr, "bench_settings_store: loaded %d configurations, %d events, %d plain values\n",
                     configurations, events, plainValues);
        return 1;
    }

    const auto [load, plainLoad] = bestMs(
        200,
        [&] {
            // One counter serves both loads: LoadEventInfo overwrites the number of configurations
            // before the second loop uses it.
            LONG count = 0;
            _KFCONFIG config;
            _KFEVENT event;
            store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count);
            for (LONG i = 0; i < count; ++i) store->GetConfig(i, &config);
            store->LoadEventInfo(kScanner, &count);
            for (LONG i = 0; i < count; ++i) store->GetEvent(i, &event);
        },
        [&] { plain.readAll("ScanProfiles"), plain.readAll("EventProfiles"); });
    std::printf("%-34s ours %7.3f ms   sqlite3 rows %7.3f ms   ratio ours/anchor %5.2f, lower is better (target < %.1f ms: %s)\n",
                "load 20 configurations, 10 events", load, plainLoad, load / plainLoad, kLoadTargetMs,
                load < kLoadTargetMs ? "met" : "MISSED");
    // Gives up the reference held here, so that each round below creates and releases a store
    // while this function holds no other.
    store.reset();

    // The best of 50 keeps a slower first round, which may still meet the writes made above, out
    // of the figure.
    const auto [unchanged, unused] = bestMs(50, [] { createStore().reset(); }, nullptr);
    kf::registry::Key scannerKey = kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\Bench Scanner");
    DWORD tick = 0;
    const auto [changed, unused2] = bestMs(20, [&] {
        // The number rises each time so that every round really alters the value. This write lies
        // inside the timed span and is part of the printed figure.
        scannerKey.writeDword("Tick", ++tick);
        createStore().reset();
    }, nullptr);
    std::printf("%-34s ours %7.3f ms\n", "create and release, no change", unchanged);
    std::printf("%-34s ours %7.3f ms\n", "create and release after a change", changed);
    // Only the load decides the result; the ratio and the two create-and-release times are for
    // information.
    return load < kLoadTargetMs ? 0 : 1;
}

} // namespace

int main()
{
    try {
        return benchmark();
    } catch (const std::exception& e) {
        // A missed target also ends with status 1 but prints its line on stdout, so text on stderr
        // marks a run that broke off or read unequal counts.
        std::fprintf(stderr, "bench_settings_store: %s\n", e.what());
        return 1;
    }
}
