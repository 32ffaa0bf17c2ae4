#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneLibrary.h"
#include "platform/sane/SaneStatus.h"
#include "platform/sane/testing/SaneCalls.h"

#include "platform/core/HResult.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace kf::sane;
using kf::sane::testing::saneInitCalls;

namespace {

// Every SANE call of these tests sees only the test backend; set before any test starts SANE, which
// reads its configuration once.
const bool kSaneConfigured = [] {
    const char* data = std::getenv("KF_TEST_DATA"); // unset while ctest only lists the tests
    if (data) ::setenv("SANE_CONFIG_DIR", (std::filesystem::path(data) / "sane").c_str(), 1);
    return data != nullptr;
}();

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

} // namespace
