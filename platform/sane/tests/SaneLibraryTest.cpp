#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneLibrary.h"
#include "platform/sane/SaneStatus.h"
#include "platform/sane/testing/SaneCalls.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/testing/Programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <thread>

using namespace kf::sane;
using kf::sane::testing::saneInitCalls;

namespace {

TEST(SaneLibrary, StartsSaneOnceForEveryUserAndThread)
{
    ASSERT_EQ(saneInitCalls(), 0) << "each test runs in a process of its own";
    std::vector<std::shared_ptr<SaneLibrary>> users(4);
    std::vector<std::thread> threads;
    for (auto& user : users) threads.emplace_back([&user] { user = SaneLibrary::acquire(); });
    for (auto& t : threads) t.join();
    for (const auto& user : users) EXPECT_EQ(user, users.front());
    EXPECT_EQ(saneInitCalls(), 1);
}

TEST(SaneLibrary, OpensListedDevicesAndAnswersConditionsForUnknownOnes)
{
    auto library = SaneLibrary::acquire();
    const auto devices = library->devices();
    ASSERT_EQ(devices.size(), 2u) << "the test backend's two devices";
    EXPECT_EQ(devices[0].name, "test:0");
    {
        // Opening from two threads at once: the layer serialises the opens.
        std::unique_ptr<SaneDevice> first, second;
        std::thread other([&] { second = SaneDevice::open(library, "test:1"); });
        first = SaneDevice::open(library, "test:0");
        other.join();
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(first->capabilities().resolutions.empty());
    }
    try {
        SaneDevice::open(library, "test:9");
        FAIL() << "an unknown device must not open";
    } catch (const kf::core::HResultError& e) {
        EXPECT_EQ(e.hresult(), Condition::NotFound);
    }
}

TEST(SaneLibrary, ListsAgainAfterARefusedListing)
{
    auto library = SaneLibrary::acquire();
    kf::sane::testing::failNextListings(1);
    EXPECT_TRUE(library->devices().empty()) << "a refused listing answers no devices";
    EXPECT_EQ(library->devices().size(), 2u) << "and is asked again, not kept for the process";
    const int listings = kf::sane::testing::saneListings();
    EXPECT_EQ(library->devices().size(), 2u);
    EXPECT_EQ(kf::sane::testing::saneListings(), listings) << "a good listing is kept";

    kf::sane::testing::failNextListings(1);
    EXPECT_TRUE(library->refreshDevices().empty());
    EXPECT_EQ(library->devices().size(), 2u) << "a refused refresh keeps the last good list";
}

// Run in a program of its own by the test below: starts SANE and nothing else.
TEST(SaneLibrary, DISABLED_StartsForTheLoaderTrace)
{
    SaneLibrary::acquire();
}

// Backends cancel their reader threads asynchronously; the C library's unwinder must already be loaded
// when they do, or a cancellation during its load leaves the dynamic loader locked for good. The
// loader's own trace of a process that only started SANE shows the unwinder opened.
TEST(SaneLibrary, StartingSaneLoadsTheThreadUnwinderBeforeAnyBackendRuns)
{
    const auto folder = kf::core::createUniqueFolder("sane-loader-trace");
    ::setenv("LD_DEBUG", "files", 1);
    ::setenv("LD_DEBUG_OUTPUT", (folder / "trace").c_str(), 1);
    int status = -1;
    const std::string output = kf::testing::programOutput(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=SaneLibrary.DISABLED_StartsForTheLoaderTrace"},
        &status);
    ::unsetenv("LD_DEBUG");
    ::unsetenv("LD_DEBUG_OUTPUT");
    ASSERT_EQ(status, 0) << output;
    std::string trace;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path());
        trace += std::string(std::istreambuf_iterator<char>(file), {});
    }
    std::filesystem::remove_all(folder);
    ASSERT_NE(trace.find("calling init"), std::string::npos) << "the loader wrote no trace";
    std::istringstream lines(trace);
    bool opened = false;
    for (std::string line; std::getline(lines, line);)
        opened = opened || (line.find("opening file=") != std::string::npos && line.find("libgcc_s.so") != std::string::npos);
    EXPECT_TRUE(opened) << "the unwinder was never loaded on purpose";
}

// A backend's reader thread asks for asynchronous cancellation; cancelled inside the allocator, it would
// leave the allocator's lock taken and the process hung at its next allocation. A module loaded as backends
// are gets deferred cancellation instead, on a thread of its own as a reader runs.
TEST(SaneLibrary, ABackendsThreadAskingForAsynchronousCancellationGetsDeferredCancellation)
{
    SaneLibrary::acquire();
    void* module = ::dlopen(KF_CANCEL_TYPE_ASKER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    const auto ask = reinterpret_cast<int (*)()>(::dlsym(module, "kfCancelTypeAfterAskingForAsynchronous"));
    ASSERT_NE(ask, nullptr);
    int type = -1;
    std::thread([&] { type = ask(); }).join();
    ::dlclose(module);
    EXPECT_EQ(type, PTHREAD_CANCEL_DEFERRED);
}

} // namespace
