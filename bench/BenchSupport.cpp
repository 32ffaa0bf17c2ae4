#include "bench/BenchSupport.h"

#include "platform/image/testing/ImageTesting.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kf::bench {

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
        try {
            work();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    require(::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0, what);
    return usage.ru_maxrss;
}

namespace {

} // namespace

Times bestTimes(int repeats, const std::function<void()>& ours, const std::function<void()>& theirs)
{
    Times best{1e300, 1e300};
    for (int i = 0; i < repeats; ++i) {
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

void require(bool condition, const std::string& what)
{
    if (!condition) throw std::runtime_error("outputs differ: " + what);
}

void report(const std::string& name, const Times& times, const std::string& tool, double target)
{
    const double ratio = times.ours / times.theirs;
    std::printf("%-34s ours %7.3f s   %-12s %7.3f s   ratio %5.2f (target <= %.2f: %s)\n", name.c_str(), times.ours,
                tool.c_str(), times.theirs, ratio, target, ratio <= target ? "met" : "MISSED");
    std::fflush(stdout);
}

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
