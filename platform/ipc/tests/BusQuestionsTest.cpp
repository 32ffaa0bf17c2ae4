// Questions to the bus daemon from several threads at once, as the tray program asks them while one thread
// starts the scan process it keeps ready and another starts one for a job: both poll for the owner of a
// name nobody owns yet, and claim and give back the right to start the program.
#include "platform/ipc/Activation.h"
#include "platform/ipc/Bus.h"
#include "platform/ipc/NameClaims.h"
#include "platform/ipc/testing/PrivateBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every answer is checked; most are refusals (the name has no owner), whose error texts the bus library
// makes anew for each answer. A process whose threads share one record of the last error breaks its heap
// here within a few hundred rounds (it aborts, or hangs on a lock inside freed memory); the rounds are
// enough for that many times over, a few seconds of bus round trips.
TEST(BusQuestions, ThreadsAskingAtOnceEachGetTheirOwnRightAnswer)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    auto* bus = kf::ipc::detail::Bus::get();
    ASSERT_NE(bus, nullptr);
    constexpr int kThreads = 8;
    constexpr int kRounds = 2500;
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string ownName = "com.trevalon.Keyfold4.BusQuestionsTest" + std::to_string(t);
            for (int round = 0; round < kRounds; ++round) {
                const std::string nobodys = "com.trevalon.Keyfold4.NobodyOwnsThis.p" + std::to_string(round);
                if (kf::ipc::busNameHasOwner(nobodys)) ++wrongAnswers;
                if (round % 10 == 0) {
                    if (!kf::ipc::busNameHasOwner("org.freedesktop.DBus")) ++wrongAnswers;
                    const kf::ipc::detail::StartClaim claim(*bus, ownName);
                    if (!claim.isHeld() || !kf::ipc::busNameHasOwner(ownName + ".Starting")) ++wrongAnswers;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        const std::string claimed = "com.trevalon.Keyfold4.BusQuestionsTest" + std::to_string(t) + ".Starting";
        EXPECT_FALSE(kf::ipc::busNameHasOwner(claimed)) << "every claim is given back";
    }
}

} // namespace
