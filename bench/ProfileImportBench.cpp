// A profile template of 300 sections (20 entries each: texts, dwords, byte strings over three lines, macros in
// every section) expanded, parsed and imported into a fresh registry, timed beside Debian's python3 reading
// the same expanded text by the same line rules and writing the same rows into an SQLite file in one
// transaction. Both are timed from inside (the interpreter's start is not counted), after checking that
// the values we stored equal its rows. Target: ours at most 2 times the anchor.
#include "bench/BenchSupport.h"
#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/RegFileTransfer.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "settings/ProfileTemplate.h"
#include "settings/RegistryText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 300 sections of 20 entries make 6000 values. The 20 stands as a literal in the check in main, so
// an entry added to or taken from benchTemplate has to change it there too.
constexpr int kSections = 300;
// Each side's fastest run out of these is the one compared, which keeps a passing load on the
// machine out of the ratio.
constexpr int kRepeats = 5;
constexpr double kTarget = 2.0;
constexpr const char* kPython = "/usr/bin/python3";
// The template's root, the parser's argument and the exported tree are all built from this name;
// if they differed, the dump would not show the imported keys.
const std::string kHardware = "Bench Scanner";

// The anchor: the importer's line rules in Python, rows into one table in one transaction. "--dump" prints
// the rows of a database sorted, one "key<TAB>name<TAB>type<TAB>hex" line each.
constexpr const char* kScript = R"py(
import sqlite3, sys, time

def rows_of(text):
    rows, key, lines, i = [], None, text.split('\n'), 0
    while i < len(lines):
        line = lines[i].rstrip('\r').strip(' \t')
        i += 1
        if not line or line[0] == ';':
            continue
        if line[0] == '[':
            key = line[1:line.index(']')].strip(' \t')
            continue
        eq = line.find('=')
        if key is None or eq < 0:
            continue
        name, value = line[:eq].strip(' \t'), line[eq + 1:].strip(' \t')
        if name.startswith('"'): name = name[1:]
        if name.endswith('"'): name = name[:-1]
        if value.startswith('hex:'):
            while value.endswith('\\'):
                value = value[:-1] + lines[i].rstrip('\r').strip(' \t')
                i += 1
        if value.startswith('"'):
            text = value[1:]
            if text.endswith('"'): text = text[:-1]
            rows.append((key, name, 1, text.encode() + b'\0'))
            continue
        kind, _, data = value.partition(':')
        if kind == 'dword':
            rows.append((key, name, 4, int(data, 16).to_bytes(4, 'little')))
        elif kind == 'hex':
            rows.append((key, name, 3, bytes(int(p, 16) for p in data.split(',') if p.strip(' \t'))))
        elif kind == 'string':
            rows.append((key, name, 1, data.encode() + b'\0'))
    return rows

if sys.argv[1] == '--dump':
    con = sqlite3.connect(sys.argv[2])
    for key, name, kind, data in sorted(con.execute('SELECT key, name, type, data FROM vals')):
        print(f'{key}\t{name}\t{kind}\t{data.hex()}')
    sys.exit(0)

start = time.perf_counter()
with open(sys.argv[1], 'rb') as f:
    text = f.read().decode('utf-8')
rows = rows_of(text)
con = sqlite3.connect(sys.argv[2])
con.execute('PRAGMA journal_mode=WAL')
con.execute('CREATE TABLE vals(key TEXT NOT NULL, name TEXT NOT NULL, type INTEGER, data BLOB, UNIQUE(key, name))')
with con:
    con.executemany('INSERT OR REPLACE INTO vals VALUES(?, ?, ?, ?)', rows)
con.close()
print(f'{time.perf_counter() - start:.6f}')
)py";

// Bytes in steps of 7 from first, cut to eight bits so that each fills exactly two digits, a comma
// and the terminator in piece: hexLine(250, 3) gives "fa,01,08,". The comma after the last byte
// stays, for the caller to continue the list.
std::string hexLine(int first, int count)
{
    std::string line;
    char piece[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, "%02x,", (first + i * 7) & 0xFF);
        line += piece;
    }
    return line;
}

// Each section holds 6 entries with texts or macros, 8 dwords, 4 plain texts and 2 byte strings,
// 20 in all. The text depends on nothing but kSections, so every run gets the same input.
std::string benchTemplate()
{
    std::string text = "; A template of many scan configurations for the benchmark.\n%GAMMA_VALUES=10,18,26,<dword:%08x>%\n";
    char id[48];
    for (int s = 0; s < kSections; ++s) {
        // The number goes in twice, in hex and in decimal, so no two sections share a key: section
        // 299 gives 0000012B-1234-4321-ABCD-000000000299. The 36 characters fit the buffer, which
        // the dword loop below reuses once this text has been appended.
        std::snprintf(id, sizeof id, "%08X-1234-4321-ABCD-%012d", s, s);
        // The macros are joined on as plain strings and kept out of the snprintf format, where
        // their percent signs would be read as conversions.
        text += std::string("[%ROOT%\\ScanProfiles\\*") + id + "*]\n";
        text += "\"Name\"=\"Configuration " + std::to_string(s) + "\"\n";
        text += "\"Link\"=\"%STORAGE%\"\n\"Transfer\"=%OCR-DOC%\n\"Flags\"=%OCR-FLAGS%\n\"Gamma\"=%GAMMA%\n";
        text += "\"Pictures\"=\"%MYPICTURES%\\Scans\"\n";
        for (int d = 0; d < 8; ++d) {
            // With d below 8, s * 16 + d is different for every dword of the template; the last, s
            // = 299 and d = 7, is 4791, written 000012b7.
            std::snprintf(id, sizeof id, "\"D%d\"=dword:%08x\n", d, s * 16 + d);
            text += id;
        }
        for (int t = 0; t < 4; ++t)
            text += "\"S" + std::to_string(t) + "\"=\"text " + std::to_string(s) + " of section, " + std::to_string(t) + "\"\n";
        // Each value is 16 + 16 + 15 bytes and a closing ff, 48 in all. A backslash ends the first
        // two lines to carry the value on, and the ff without a comma ends the list.
        for (int h = 0; h < 2; ++h)
            text += "\"H" + std::to_string(h) + "\"=hex:" + hexLine(s + h, 16) + "\\\n  " + hexLine(s + h + 1, 16) + "\\\n  " +
                    hexLine(s + h + 2, 15) + "ff\n";
    }
    return text;
}

// Both the timed runs and the expansion written out for the anchor take these inputs, so the two
// sides work on the same expanded text.
kf::settings::TemplateInputs benchInputs()
{
    kf::settings::TemplateInputs inputs;
    inputs.links = {{"Transfer to Storage", "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}{9EF5673A-1BA9-434D-9D2D-0245F979F705}{Transfer to Storage}", 0,
                     kf::settings::kLinkTypeStorage}};
    // The first root carries the HKEY_CURRENT_USER prefix because the section keys are compared as
    // text with the paths runOurs exports.
    inputs.roots = kf::settings::TemplateRoots{"HKEY_CURRENT_USER\\" + kf::settings::productPath(kHardware),
                                               "HKEY_CURRENT_USER\\" + kf::settings::productPath("LinkProfiles"), "/home/bench/Pictures"};
    return inputs;
}

// Seconds spent in each of the three steps of one run.
struct OurTimes {
    double expand = 0, parse = 0, write = 0;
    double total() const { return expand + parse + write; }
};

// One run in a fresh KEYFOLD_ROOT; the stored values as sorted dump lines when asked.
OurTimes runOurs(const std::string& templateText, std::vector<std::string>* dump)
{
    const kf::testing::TempRoot root;
    // Databases still open from an earlier root are closed before the clock starts, so that this
    // run opens its own under the new one.
    kf::registry::closeDatabases();
    OurTimes times;
    const auto t0 = Clock::now();
    const auto expanded = kf::settings::expandProfileTemplate(templateText, benchInputs());
    const auto t1 = Clock::now();
    const auto parsed = kf::settings::parseRegistryText(expanded.text, {kf::settings::productPath(kHardware)});
    const auto t2 = Clock::now();
    kf::registry::importRegFile(parsed.file);
    const auto t3 = Clock::now();
    times.expand = std::chrono::duration<double>(t1 - t0).count();
    times.parse = std::chrono::duration<double>(t2 - t1).count();
    times.write = std::chrono::duration<double>(t3 - t2).count();
    // The dump is made after the last time stamp, so reading the tree back is not counted.
    if (dump) {
        static constexpr char kDigits[] = "0123456789abcdef";
        for (const auto& section : kf::registry::exportTree("HKEY_CURRENT_USER\\" + kf::settings::productPath(kHardware)).sections)
            for (const auto& value : section.values) {
                std::string hex;
                // High digit first and in lower case, as Python's hex() writes it: the byte 0x1a
                // becomes "1a".
                for (const auto byte : value.data) hex += {kDigits[byte >> 4], kDigits[byte & 15]};
                dump->push_back(section.keyPath + "\t" + value.name + "\t" + std::to_string(value.type) + "\t" + hex);
            }
        // A tab sorts below any printable character, so sorting whole lines orders them by key and
        // then by name, as the script's sort of its row tuples does.
        std::sort(dump->begin(), dump->end());
    }
    // Closed while the root still exists; it goes out of scope only on return.
    kf::registry::closeDatabases();
    return times;
}

// Returns the seconds the script measured itself and printed as its sole output; stod throws if
// that is no number.
double runAnchor(const fs::path& script, const fs::path& text, const fs::path& database)
{
    // The script creates its table without IF NOT EXISTS and would fail on a database left by the
    // last run. The two side files belong to SQLite's WAL mode. Removing a file that is not there
    // is no error, so the first run passes too.
    fs::remove(database);
    fs::remove(database.string() + "-wal");
    fs::remove(database.string() + "-shm");
    int status = -1;
    const std::string out = kf::testing::programOutput({kPython, script.string(), text.string(), database.string()}, &status);
    kf::bench::require(status == 0, "python3 failed: " + out);
    return std::stod(out);
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        const kf::testing::TempRoot work;
        const std::string templateText = benchTemplate();
        const fs::path script = work.path() / "anchor.py";
        const fs::path expandedFile = work.path() / "expanded.txt";
        const fs::path database = work.path() / "anchor.db";
        kf::testing::writeTestFile(script, kScript);
        // Expanded once, untimed, for the anchor to read, while our own runs expand the template
        // each time and count it.
        const auto expanded = kf::settings::expandProfileTemplate(templateText, benchInputs());
        kf::bench::require(expanded.warnings.empty(), "the template expands without warnings");
        kf::testing::writeTestFile(expandedFile, expanded.text);

        // Equal values first: our stored tree against the anchor's rows.
        std::vector<std::string> ours;
        runOurs(templateText, &ours);
        runAnchor(script, expandedFile, database);
        int status = -1;
        // Reads the database the run just above left behind, so it has to come before the next
        // runAnchor, which deletes it.
        const std::string theirs = kf::testing::programOutput({kPython, script.string(), "--dump", database.string()}, &status);
        kf::bench::require(status == 0, "python3 --dump failed");
        std::string oursText;
        for (const auto& line : ours) oursText += line + "\n";
        // The count is checked besides the text, since both sides could drop the same entries and
        // still agree.
        kf::bench::require(ours.size() == static_cast<std::size_t>(kSections) * 20 && oursText == theirs,
                           "our values equal the anchor's rows (" + std::to_string(ours.size()) + " values)");

        OurTimes best;
        double bestAnchor = 1e9;
        for (int r = 0; r < kRepeats; ++r) {
            const OurTimes run = runOurs(templateText, nullptr);
            // The first run is taken unconditionally, because best starts at a total of 0 that no
            // run could beat. A run is kept whole, so the three parts printed below add up to the
            // total reported.
            if (r == 0 || run.total() < best.total()) best = run;
            bestAnchor = std::min(bestAnchor, runAnchor(script, expandedFile, database));
        }
        std::printf("profile-import  %d sections x 20 entries, %zu bytes\n", kSections, templateText.size());
        kf::bench::report("profile-import", {best.total(), bestAnchor}, "python3+sqlite3", kTarget);
        // The split into steps is printed only when the target is missed, to show which step took
        // the time.
        if (best.total() > kTarget * bestAnchor)
            std::printf("  ours apart: expansion %.4f s   parsing %.4f s   writing %.4f s\n", best.expand, best.parse, best.write);
    });
}
