// Importing registry text with one 64 MiB hex: value, timed beside sqlite3 loading the same bytes from
// SQL hex text, with the peak memory of each process. Target: the import reads the value in one pass,
// with a peak of less than 4 times the file's size.
#include "bench/BenchSupport.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; measure passes it on so that the children run in
// this process's environment.
extern char** environ;

namespace {

constexpr std::size_t kValueBytes = 64u << 20;
constexpr double kPeakTarget = 4.0;  // times the file's size

struct Run {
    double seconds = 0;
    double peakMb = 0;
};

// Runs a program to its end; its wall time and peak resident memory.
Run measure(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    // The pointers refer to the caller's strings, which must outlive the spawn; the cast only
    // satisfies the char* signature.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    // The argument array has to end with a null pointer.
    argv.push_back(nullptr);
    // Taken before the spawn, so starting the process is included for both programs.
    const auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t quiet;  // sqlite3 prints the journal mode it chose
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument must be the program's path. Errors
    // come back as the return value.
    const int spawned = ::posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, so the second run's peak is not mixed with the
    // first's. Death by a signal and a nonzero exit code both count as failure.
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed");
    // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB.
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss / 1024.0};
}

std::string hexText(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // High half first: 0xAF becomes "AF". The text is twice the input's length, 128 MiB for
        // the 64 MiB value.
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return text;
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        namespace fs = std::filesystem;
        const kf::testing::TempRoot root;
        std::vector<std::uint8_t> bytes(kValueBytes);
        // A fixed seed, so every run imports the same bytes.
        std::mt19937 random(7);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());

        const fs::path regFile = root.path() / "big.reg";
        {
            // Held in an inner scope, so this structure is released once the file is written.
            kf::registry::RegFile file;
            file.sections.push_back({"HKEY_CURRENT_USER\\Software\\Bench", {{"Big", REG_BINARY, bytes}}});
            kf::core::writeFileAtomically(regFile, kf::registry::formatRegFile(file));
        }
        const fs::path sqlFile = root.path() / "big.sql";
        kf::core::writeFileAtomically(sqlFile, "PRAGMA journal_mode=WAL; CREATE TABLE t(b BLOB); INSERT INTO t VALUES(X'" +
                                                   hexText(bytes) + "');\n");
        const fs::path anchorDb = root.path() / "anchor.db";

        // The programs run one after the other, so neither competes with the other for processor
        // or disk.
        const Run ours = measure({KFREG_PATH, "import", regFile.string()});
        const Run theirs = measure({"/usr/bin/sqlite3", anchorDb.string(), ".read " + sqlFile.string()});

        // The import ran in another process, so this one closes its own databases before it reads
        // the value back.
        kf::registry::closeDatabases();
        const auto stored = kf::registry::Key::open(HKEY_CURRENT_USER, "Software\\Bench").readValue("Big");
        kf::bench::require(stored && stored->data == bytes, "the imported value differs from the file's bytes");
        // The target is relative to the text file, which is larger than the value because the
        // bytes are spelled out in hex; a 200 MiB file would allow a peak just below 800 MiB.
        const auto fileMb = static_cast<double>(fs::file_size(regFile)) / (1 << 20);
        const double peakRatio = ours.peakMb / fileMb;
        std::printf("%-34s ours %7.3f s %6.0f MB peak (%.2fx the %.0f MB file, target < %.1fx: %s)   "
                    "sqlite3 %7.3f s %6.0f MB peak   time ratio ours/anchor %5.2f, lower is better\n",
                    "reg-import hex: value 64 MiB", ours.seconds, ours.peakMb, peakRatio, fileMb, kPeakTarget,
                    peakRatio < kPeakTarget ? "met" : "MISSED", theirs.seconds, theirs.peakMb, ours.seconds / theirs.seconds);
        // Thrown after the printing, so the figures appear even on a miss. The time ratio never
        // fails the run.
        if (peakRatio >= kPeakTarget) throw std::runtime_error("the import's peak memory is over its target");
    });
}
