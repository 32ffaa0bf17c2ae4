#include "platform/core/PathWatch.h"

#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>

using kf::core::FolderWrites;
using kf::core::PathWatch;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A bound against hangs only: a wake that is due comes at once.
constexpr auto kWakeBound = 20s;

// Waits, wake by wake, until the path's existence is `wanted`; false when a wait ends without a change first.
bool followUntil(PathWatch& watch, const fs::path& path, bool wanted)
{
    for (int wake = 0; wake < 16; ++wake) {
        if (fs::exists(path) == wanted) return true;
        if (watch.wait(kWakeBound) != PathWatch::Wake::Changed) return false;
    }
    return fs::exists(path) == wanted;
}

struct WatchCase {
    const char* why;
    std::function<void(const fs::path& base, const fs::path& target)> before;  // before the watch starts
    std::function<void(const fs::path& base, const fs::path& target)> change;  // while it watches
    bool existsAfter;
};

const WatchCase kWatchCases[] = {
    {"made in a folder that exists", [](auto& base, auto&) { fs::create_directories(base / "VRS"); },
     [](auto&, auto& target) { fs::create_directory(target); }, true},
    {"made with its parents, none of which existed", [](auto&, auto&) {},
     [](auto&, auto& target) { fs::create_directories(target); }, true},
    {"moved into place ready-made",
     [](auto& base, auto&) {
         fs::create_directories(base / "VRS");
         fs::create_directories(base / "staging" / "ImgCtls");
     },
     [](auto& base, auto& target) { fs::rename(base / "staging" / "ImgCtls", target); }, true},
    {"its parent moved into place with it",
     [](auto& base, auto&) { fs::create_directories(base / "staging" / "ImgCtls"); },
     [](auto& base, auto&) { fs::rename(base / "staging", base / "VRS"); }, true},
    {"removed", [](auto&, auto& target) { fs::create_directories(target); },
     [](auto&, auto& target) { fs::remove(target); }, false},
    {"removed with its parents", [](auto&, auto& target) { fs::create_directories(target); },
     [](auto& base, auto&) { fs::remove_all(base / "VRS"); }, false},
};

TEST(PathWatch, WakesWhenThePathOrAFolderOnItsWayComesOrGoes)
{
    for (const auto& c : kWatchCases) {
        SCOPED_TRACE(c.why);
        kf::testing::TempRoot root;
        const fs::path base = root.path() / "programs";
        const fs::path target = base / "VRS" / "ImgCtls";
        fs::create_directories(base);
        c.before(base, target);
        ASSERT_NE(fs::exists(target), c.existsAfter) << "the fixture must start on the other side";
        PathWatch watch(target);
        ASSERT_TRUE(watch.isWatching());
        c.change(base, target);
        EXPECT_TRUE(followUntil(watch, target, c.existsAfter));
    }
}

TEST(PathWatch, FollowsThePathBackAndForthAndIgnoresItsNeighbours)
{
    kf::testing::TempRoot root;
    const fs::path target = root.path() / "VRS" / "ImgCtls";
    PathWatch watch(target);
    ASSERT_TRUE(watch.isWatching());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::create_directories(target);
        ASSERT_TRUE(followUntil(watch, target, true));
        fs::remove_all(root.path() / "VRS");
        ASSERT_TRUE(followUntil(watch, target, false));
    }
    // Entries beside the path wake nobody; the short bound only ends the wait for a wake that must not come.
    fs::create_directory(root.path() / "Other");
    fs::create_directories(root.path() / "VRS" / "Other");
    while (watch.wait(0ms) == PathWatch::Wake::Changed) {
    }  // the VRS folder itself was on the way
    fs::create_directory(root.path() / "VRS" / "Third");
    EXPECT_EQ(watch.wait(200ms), PathWatch::Wake::TimedOut);
}

TEST(PathWatch, StopEndsAWaitUnderWayAndEveryLaterOne)
{
    kf::testing::TempRoot root;
    PathWatch watch(root.path() / "never");
    std::thread stopper([&] { watch.stop(); });
    EXPECT_EQ(watch.wait(kWakeBound * 10), PathWatch::Wake::Stopped);
    stopper.join();
    fs::create_directory(root.path() / "never");
    EXPECT_EQ(watch.wait(kWakeBound), PathWatch::Wake::Stopped);
}

// Waits until a wake names files; the files it names.
std::vector<fs::path> nextWritten(FolderWrites& watch)
{
    std::vector<fs::path> written;
    EXPECT_EQ(watch.wait(kWakeBound, written), PathWatch::Wake::Changed);
    return written;
}

void writeFile(const fs::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fputs("x", file);
    std::fclose(file);
}

TEST(FolderWrites, NamesFilesWrittenInItsFoldersAlsoInAFolderThatCameLater)
{
    kf::testing::TempRoot root;
    const fs::path there = root.path() / "there", later = root.path() / "later", other = root.path() / "other";
    fs::create_directories(there);
    fs::create_directories(other);
    FolderWrites watch({there, later});

    writeFile(other / "a.log");  // a folder not watched
    writeFile(there / "b.log");
    EXPECT_EQ(nextWritten(watch), std::vector<fs::path>{there / "b.log"});

    fs::create_directory(later);
    // The folder's coming names no file; a write in it does once the watch has caught up with it, which a
    // write made before then cannot know: it is made again until one is seen.
    std::vector<fs::path> written;
    for (int attempt = 0; attempt < 40 && written.empty(); ++attempt) {
        writeFile(later / "c.log");
        watch.wait(500ms, written);
    }
    EXPECT_EQ(written, std::vector<fs::path>{later / "c.log"});

    watch.stop();
    EXPECT_EQ(watch.wait(kWakeBound, written), PathWatch::Wake::Stopped);
}

} // namespace
