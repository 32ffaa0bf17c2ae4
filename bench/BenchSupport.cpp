/*
 * Times two pieces of work against each other, runs outside tools and converts bitmaps to and from
 * binary PNM for them. A benchmark's main passes its whole body to runBenchmark; inside it
 * bestTimes measures both sides, require stops the run when a condition does not hold, and report
 * prints the ratio. Failures travel as exceptions up to runBenchmark, which turns them into the
 * exit code, so checks belong before report. The functions keep no state between calls.
 */
#include "bench/BenchSupport.h"

#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/image/testing/ImageTesting.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Handing it to posix_spawnp gives the tool the
// current environment, including variables a benchmark has set with setenv.
extern char** environ;

namespace kf::bench {

double secondsOf(const std::function<void()>& work)
{
    // The steady clock never goes backwards, so a correction of the system time during the run
    // cannot distort the difference.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The form feeds themselves are dropped, and n of them always give n + 1 parts: "a\fb\f" becomes
// "a", "b" and an empty part, and an empty text gives one empty part.
std::vector<std::string> splitAtFormFeeds(const std::string& text)
{
    std::vector<std::string> pages;
    std::size_t start = 0;
    for (std::size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1) pages.push_back(text.substr(start, ff - start));
    pages.push_back(text.substr(start));
    return pages;
}

long peakKibOfChild(const std::function<void()>& work, const std::string& what)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // No exception may leave the child, or it would unwind into the caller's code and carry on
        // as a second copy of the benchmark. _exit also skips exit handlers and the flushing of
        // stdio buffers copied from the parent, whose text would otherwise appear twice.
        try {
            work();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the resources of this one child, unlike getrusage, whose figure covers all
    // children waited for. A child ended by a signal fails WIFEXITED and counts as a failure too.
    require(::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0, what);
    return usage.ru_maxrss;
}

namespace {

// A bounded run is tried this often before the benchmark gives up on the tool.
constexpr int kBoundedRunAttempts = 6;
// A run whose threads use no processor time this long, none of them waiting for the disk, sleeps on a lock
// it will not get: scanimage's hang. A working scanimage uses processor time all the while.
constexpr std::chrono::seconds kHungAfter{8};

} // namespace

Times bestTimes(int repeats, const std::function<void()>& ours, const std::function<void()>& theirs)
{
    // Larger than any real time, so the first run replaces both values; with repeats at 0 they
    // would stay.
    Times best{1e300, 1e300};
    for (int i = 0; i < repeats; ++i) {
        // Each side keeps its own minimum, so the two results may come from different rounds: 2.1,
        // 1.9 and 2.0 s for ours give 1.9, whichever round was best for theirs.
        best.ours = std::min(best.ours, secondsOf(ours));
        best.theirs = std::min(best.theirs, secondsOf(theirs));
    }
    return best;
}

void runOrThrow(const std::vector<std::string>& arguments)
{
    const auto result = kf::image::testing::runTool(arguments);
    if (result.exitCode != 0) throw std::runtime_error(arguments.front() + " failed: " + result.output);
}

double secondsOfBoundedRun(const std::vector<std::string>& arguments, double limitSeconds, const std::filesystem::path& errorLog)
{
    // posix_spawnp takes pointers to non-const characters, so the arguments are copied. argv
    // points into these copies and ends with a null pointer; args must not change while argv is in
    // use.
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Frees the file actions on every way out, including the throws inside the loop.
    struct Release {
        posix_spawn_file_actions_t* actions;
        ~Release() { posix_spawn_file_actions_destroy(actions); }
    } release{&actions};
    // Standard output is discarded in either case; only standard error can go to the log. Append
    // mode keeps the messages of earlier attempts when a tool is run again.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errorLog.empty()) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limitSeconds));
    for (int attempt = 0; attempt < kBoundedRunAttempts; ++attempt) {
        // Taken anew for each attempt, so both the limit and the returned time belong to that
        // attempt alone.
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error(args[0] + " cannot run");
        const std::optional<int> status = kf::testing::waitProgramUntil(pid, start + limit, kHungAfter);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!status) {
            std::fprintf(stderr, "%s hung (no processor time for %lld s) or did not end within %.0f s; killed and run again\n", args[0].c_str(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kHungAfter).count()), limitSeconds);
            continue;
        }
        // Only a hang or an overrun leads to another attempt. A tool that ends with a nonzero
        // status throws at once, since its answer is a failure and not a lock.
        if (*status == 0) return seconds;
        throw std::runtime_error(args[0] + " failed (status " + std::to_string(*status) + ")");
    }
    throw std::runtime_error(args[0] + " hung or did not end within " + std::to_string(limitSeconds) + " s " +
                             std::to_string(kBoundedRunAttempts) + " times");
}

void require(bool condition, const std::string& what)
{
    // Every message gets the same prefix, also when no outputs were compared, so what should name
    // the condition that was expected to hold.
    if (!condition) throw std::runtime_error("outputs differ: " + what);
}

void report(const std::string& name, const Times& times, const std::string& tool, double target)
{
    // A missed target changes only the printed word; nothing is thrown and the exit code stays 0.
    // The unrounded ratio is compared, so 2.004 against 2.0 prints as 2.00 and MISSED.
    const double ratio = times.ours / times.theirs;
    std::printf("%-34s ours %7.3f s   %-12s %7.3f s   ratio ours/anchor %5.2f, lower is better (target <= %.2f: %s)\n",
                name.c_str(), times.ours, tool.c_str(), times.theirs, ratio, target, ratio <= target ? "met" : "MISSED");
    std::fflush(stdout);
}

void writePnm(const std::filesystem::path& file, const kf::image::Bitmap& bitmap)
{
    const int bits = bitmap.bitsPerPixel();
    require(bits == 1 || bits == 8 || bits == 24, "a PNM of " + std::to_string(bits) + " bits per pixel");
    const char* magic = bits == 1 ? "P4" : bits == 8 ? "P5" : "P6";
    // A 24-bit bitmap of 640 by 480 starts with "P6", "640 480" and "255", each on its own line.
    // PBM has no maximum, so that line is left out for 1 bit.
    std::string bytes = std::string(magic) + "\n" + std::to_string(bitmap.width()) + " " + std::to_string(bitmap.height()) + "\n";
    if (bits != 1) bytes += "255\n";
    const auto width = static_cast<std::size_t>(bitmap.width());
    const auto& palette = bitmap.palette();
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* row = bitmap.row(y);
        if (bits == 24) {
            // The bitmap stores blue, green, red and PPM wants red, green, blue, so the three
            // bytes are written in reverse.
            for (std::size_t x = 0; x < width; ++x) {
                bytes.push_back(static_cast<char>(row[3 * x + 2]));
                bytes.push_back(static_cast<char>(row[3 * x + 1]));
                bytes.push_back(static_cast<char>(row[3 * x]));
            }
        } else if (bits == 8) {
            for (std::size_t x = 0; x < width; ++x) bytes.push_back(static_cast<char>(palette[row[x]].green));
        } else {
            // PBM's 1 is black; the bitmap's bit indexes its palette.
            for (std::size_t byte = 0; byte < (width + 7) / 8; ++byte) {
                // The leftmost pixel is the highest bit. A row of 10 pixels takes two bytes; the
                // inner loop stops at the width, so the six unused bits of the second byte stay 0.
                std::uint8_t packed = 0;
                for (std::size_t bit = 0; bit < 8 && byte * 8 + bit < width; ++bit)
                    if (palette[(row[byte] >> (7 - bit)) & 1].green < 128) packed |= static_cast<std::uint8_t>(0x80 >> bit);
                bytes.push_back(static_cast<char>(packed));
            }
        }
    }
    kf::core::writeFileAtomically(file, bytes);
}

kf::image::Bitmap readPnm(const std::filesystem::path& file)
{
    const std::string bytes = kf::core::readFile(file);
    std::size_t at = 0;
    // Skips white space and comments that run to the end of their line, then takes everything up
    // to the next white space. The position is left on that white space, which the step before the
    // samples relies on.
    const auto field = [&] {
        while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            else
                ++at;
        }
        const std::size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        return bytes.substr(start, at - start);
    };
    const std::string magic = field();
    require(magic == "P4" || magic == "P5" || magic == "P6", file.string() + " is a binary PNM");
    const int width = std::stoi(field()), height = std::stoi(field());
    // PBM has no maximum field; reading one would swallow the first samples.
    const int maximum = magic == "P4" ? 1 : std::stoi(field());
    require(maximum == 1 || maximum == 255, file.string() + " has 8-bit samples");
    ++at;  // the one white-space character before the samples
    const int bits = magic == "P4" ? 1 : magic == "P5" ? 8 : 24;
    kf::image::Bitmap bitmap(width, height, bits);
    const std::size_t rowBytes = bits == 1 ? (static_cast<std::size_t>(width) + 7) / 8 : static_cast<std::size_t>(width) * static_cast<std::size_t>(bits / 8);
    // Checked before copying, so that a truncated file cannot make the loop read past the buffer.
    // For a PBM of 10 by 3 pixels a row takes 2 bytes, so 6 must follow the header; extra bytes
    // are ignored.
    require(bytes.size() >= at + rowBytes * static_cast<std::size_t>(height), file.string() + " holds every row");
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at + rowBytes * static_cast<std::size_t>(y);
        std::uint8_t* out = bitmap.row(y);
        if (bits == 24) {
            for (int x = 0; x < width; ++x) out[3 * x] = in[3 * x + 2], out[3 * x + 1] = in[3 * x + 1], out[3 * x + 2] = in[3 * x];
        } else if (bits == 8) {
            std::copy_n(in, rowBytes, out);
        } else {
            // The bitmap's ramp palette makes index 0 black: PBM's 1 bits turned over.
            for (std::size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<std::uint8_t>(~in[i]);
        }
    }
    return bitmap;
}

// The result is meant to be main's exit code. Only exceptions derived from std::exception are
// caught.
int runBenchmark(const std::function<void()>& body)
{
    try {
        body();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}

} // namespace kf::bench
