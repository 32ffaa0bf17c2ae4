#pragma once
// Shared parts of the benchmarks: timing our code against a reference tool in the same run, and
// printing the comparison. Each benchmark is its own program; it exits with 1 when the outputs are not
// equivalent (then its times mean nothing) or a tool fails, and prints whether the ratio meets its target.
#include "platform/image/Bitmap.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kf::bench {

struct Times {
    double ours = 0;
    double theirs = 0;
};
// Best (lowest) wall-clock times in seconds of repeats runs of each; the runs alternate, so that both
// sides meet the same load on a shared machine.
Times bestTimes(int repeats, const std::function<void()>& ours, const std::function<void()>& theirs);
// The wall-clock seconds that work takes.
double secondsOf(const std::function<void()>& work);
// A text cut at its form feeds (one part per page of an OCR text output; the last part after the last one).
std::vector<std::string> splitAtFormFeeds(const std::string& text);
// Peak resident memory in KiB of a child process that runs work (forked from this one); throws
// std::runtime_error naming what when the child fails.
long peakKibOfChild(const std::function<void()>& work, const std::string& what);
// Runs a tool with an argument vector; throws std::runtime_error when it fails.
void runOrThrow(const std::vector<std::string>& arguments);
// Runs a tool with an argument vector to its end, its output to errorLog (appended; discarded when none is
// named), and answers the wall-clock seconds of the run that finished. A run still going after limitSeconds,
// or using no processor time for seconds, is killed and run again, its time not counted: scanimage now and
// then hangs for good on its SANE library's loader lock (the test backend cancels its reader thread
// asynchronously, and a thread cancelled inside the loader keeps the lock). Throws std::runtime_error
// naming the tool when it fails, or hangs at every attempt.
double secondsOfBoundedRun(const std::vector<std::string>& arguments, double limitSeconds, const std::filesystem::path& errorLog = {});
// Throws std::runtime_error with the text when the condition does not hold.
void require(bool condition, const std::string& what);
// Prints "name   ours X s   tool Y s   ratio ours/anchor R, lower is better (target <= T: met|MISSED)".
void report(const std::string& name, const Times& times, const std::string& tool, double target);
// Writes a bitmap as binary PNM, the input the Debian tools read fastest: 24 bits as PPM (red, green, blue),
// 8 bits as PGM (the palette's greys), 1 bit as PBM (1 black). Throws std::runtime_error.
void writePnm(const std::filesystem::path& file, const kf::image::Bitmap& bitmap);
// Reads a binary PBM, PGM or PPM with a maximum of 255 into a 1-, 8- or 24-bit bitmap. Throws std::runtime_error.
kf::image::Bitmap readPnm(const std::filesystem::path& file);
// Runs body, printing its exception and answering 1 when it throws; 0 otherwise.
int runBenchmark(const std::function<void()>& body);

} // namespace kf::bench
