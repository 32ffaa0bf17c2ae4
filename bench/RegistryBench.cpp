// Registry reads, timed beside plain SQLite point queries on an equivalent table in the same run: the
// reference is the least any SQLite-backed registry can cost. Targets: a DWORD read from an open key
// below 20 microseconds, so that a settings record of about 40 values reads in under 1 millisecond.
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

using namespace kf::registry;

namespace {

// 50 configurations of 40 values put 2,000 values in the registry and 2,000 rows in the SQLite
// table.
constexpr int kConfigs = 50;
constexpr int kValuesPerConfig = 40;
constexpr double kReadTargetUs = 20.0;
// For a whole record, so 1,000 us over 40 values allows 25 us each, a little looser than the 20 us
// for a single read.
constexpr double kRecordTargetUs = 1000.0;

// Microseconds per call of op: the best of several rounds, after a warm-up round.
double microsecondsPerCall(int calls, const std::function<void()>& op)
{
    // Larger than any real time, so the first counted round replaces it.
    double best = 1e300;
    // Round 0 only warms the caches; the five after it count, and the smallest wins because
    // interruptions can only add time.
    for (int round = 0; round < 6; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            op();
        // The clock is read once around the whole batch, which spreads its own cost over all the
        // calls; calls must therefore be above zero.
        const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
        if (round > 0) best = std::min(best, elapsed.count() / calls);
    }
    return best;
}

std::string valueName(int i)
{
    return "Value" + std::to_string(i);
}

// The reference: the same rows in a plain two-table SQLite file, read with prepared point queries.
class PlainSqlite {
public:
    explicit PlainSqlite(const std::string& path)
    {
        sqlite3_open(path.c_str(), &m_db);
        sqlite3_exec(
            m_db,
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT, UNIQUE(parent, name));"
            "CREATE TABLE vals(key INTEGER, name TEXT, data BLOB, UNIQUE(key, name));"
            "INSERT INTO keys VALUES(1, 0, ''), (2, 1, 'software'), (3, 2, 'trevalon'), (4, 3, 'keyfold 4.0');",
            nullptr, nullptr, nullptr);
        // One transaction around the 2,000 inserts; without it each insert would commit on its own
        // and the setup would be much slower.
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(m_db, "INSERT INTO vals VALUES(?, ?, ?)", -1, &insert, nullptr);
        for (int c = 0; c < kConfigs; ++c) {
            for (int v = 0; v < kValuesPerConfig; ++v) {
                const std::string name = "value" + std::to_string(v);
                // The same formula as main uses for the registry: configuration 17, value 23 holds
                // 1723, here under key 100 + 17 = 117.
                const std::uint32_t data = static_cast<std::uint32_t>(c * 100 + v);
                sqlite3_bind_int(insert, 1, 100 + c);
                // SQLITE_TRANSIENT makes SQLite take its own copy, since name and data last only
                // for one pass of the loop.
                sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(insert, 3, &data, 4, SQLITE_TRANSIENT);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        // Prepared once, after the tables exist, so that the timed reads pay for neither parsing
        // nor planning.
        sqlite3_prepare_v2(m_db, "SELECT data FROM vals WHERE key = ? AND name = ?", -1, &m_value, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT id FROM keys WHERE parent = ? AND name = ?", -1, &m_key, nullptr);
    }
    ~PlainSqlite()
    {
        // Statements go before the connection: sqlite3_close refuses to close while any of them is
        // still open.
        sqlite3_finalize(m_value);
        sqlite3_finalize(m_key);
        sqlite3_close(m_db);
    }

    std::uint32_t readDword(std::int64_t key, const char* name)
    {
        // Stays 0 if the row is missing or its blob is not 4 bytes long, which main's comparison
        // with 1723 would notice.
        std::uint32_t value = 0;
        sqlite3_bind_int64(m_value, 1, key);
        sqlite3_bind_text(m_value, 2, name, -1, SQLITE_STATIC);
        if (sqlite3_step(m_value) == SQLITE_ROW && sqlite3_column_bytes(m_value, 0) == 4)
            std::memcpy(&value, sqlite3_column_blob(m_value, 0), 4);
        // Reset only after the copy, because the blob pointer is valid only until the statement is
        // stepped or reset; the reset also readies it for the next call.
        sqlite3_reset(m_value);
        return value;
    }

    std::int64_t openPath(std::initializer_list<const char*> names)
    {
        // Starts at the root row, and each id found is the parent for the next name: "software"
        // gives 2, "trevalon" 3, "keyfold 4.0" 4. A name that is not found gives 0, and the walk
        // goes on from there.
        std::int64_t id = 1;
        for (const char* name : names) {
            sqlite3_bind_int64(m_key, 1, id);
            sqlite3_bind_text(m_key, 2, name, -1, SQLITE_STATIC);
            id = sqlite3_step(m_key) == SQLITE_ROW ? sqlite3_column_int64(m_key, 0) : 0;
            sqlite3_reset(m_key);
        }
        return id;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_value = nullptr;
    sqlite3_stmt* m_key = nullptr;
};

void printRow(const char* what, double ours, const char* referenceName, double reference)
{
    std::printf("%-26s ours %7.2f us   %s %7.2f us   ratio ours/anchor %.2f, lower is better\n", what, ours, referenceName, reference,
                ours / reference);
}

} // namespace

int main()
{
    // Declared first and so destroyed last, after the SQLite connection whose file lies inside it
    // has been closed.
    kf::testing::TempRoot root;
    const std::string product = "Software\\Trevalon\\Keyfold 4.0";
    for (int c = 0; c < kConfigs; ++c) {
        Key config =
            Key::create(HKEY_CURRENT_USER, product + "\\Scanner\\ScanProfiles\\*config" + std::to_string(c) + "*");
        for (int v = 0; v < kValuesPerConfig; ++v)
            config.writeDword(valueName(v), static_cast<DWORD>(c * 100 + v));
    }
    // Opened once and kept open throughout, so the read timings contain no opening of the key.
    const Key config = Key::open(HKEY_CURRENT_USER, product + "\\Scanner\\ScanProfiles\\*config17*");
    PlainSqlite plain((root.path() / "plain.db").string());

    // Both read the same number before any time counts.
    DWORD ours = 0;
    // In and out: the buffer's size on entry, the bytes stored on return, which is why each read
    // below sets it afresh.
    DWORD size = sizeof ours;
    RegQueryValueEx(config.handle(), "Value23", nullptr, nullptr, reinterpret_cast<std::uint8_t*>(&ours), &size);
    // 17 * 100 + 23 = 1723. SQLite compares text by case, so the lower-case names must be spelled
    // just as they were inserted.
    if (ours != 1723 || plain.readDword(117, "value23") != 1723) {
        std::fprintf(stderr, "bench_registry_read: the two reads disagree (%u)\n", ours);
        return 1;
    }

    const double read = microsecondsPerCall(100000, [&] {
        DWORD value = 0;
        DWORD bytes = sizeof value;
        RegQueryValueEx(config.handle(), "Value23", nullptr, nullptr, reinterpret_cast<std::uint8_t*>(&value), &bytes);
    });
    const double plainRead = microsecondsPerCall(100000, [&] { plain.readDword(117, "value23"); });
    printRow("dword-read-open-key", read, "sqlite3 point query  ", plainRead);

    // Each call also closes the key, so the figure covers an open and close pair and no handles
    // pile up over the rounds.
    const double open = microsecondsPerCall(50000, [&] {
        HKEY key = nullptr;
        RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0", 0, KEY_READ, &key);
        RegCloseKey(key);
    });
    const double plainOpen = microsecondsPerCall(50000, [&] {
        plain.openPath({"software", "trevalon", "keyfold 4.0"});
    });
    printRow("open-three-level-path", open, "sqlite3 3 point queries", plainOpen);

    // Built beforehand, so that composing the names is not timed.
    std::string names[kValuesPerConfig];
    for (int v = 0; v < kValuesPerConfig; ++v)
        names[v] = valueName(v);
    // One call reads all 40 values, so the result is microseconds per record and can be set
    // against the record target directly.
    const double record = microsecondsPerCall(2000, [&] {
        for (const auto& name : names) {
            DWORD value = 0;
            DWORD bytes = sizeof value;
            RegQueryValueEx(config.handle(), name.c_str(), nullptr, nullptr, reinterpret_cast<std::uint8_t*>(&value),
                            &bytes);
        }
    });
    std::printf("%-26s ours %7.2f us   target below %.0f us\n", "record-of-40-dwords", record, kRecordTargetUs);

    // Only the registry's own figures decide the exit code; the SQLite ratios are just printed. A
    // time equal to its target counts as missed.
    if (read >= kReadTargetUs || record >= kRecordTargetUs) {
        std::fprintf(stderr, "bench_registry_read: a target was missed\n");
        return 1;
    }
    return 0;
}
