// The session watch against a stand-in login manager on the private system bus of the logind_bus
// fixture, and against this machine's own login manager where one runs.
#include "platform/service/Desktop.h"
#include "platform/service/SessionWatch.h"
#include "platform/service/testing/LogindStandIn.h"

#include <gtest/gtest.h>

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using kf::service::SessionChange;
using kf::service::SessionWatch;
using kf::service::testing::LogindStandIn;
using kf::service::testing::StandInSession;

const unsigned kMe = ::getuid();
// Only has to differ from the user running the test, which adding one ensures.
const unsigned kOther = kMe + 1;

// What the watch reported, in order.
class Reports {
public:
    // The returned function keeps a pointer to this object, so a Reports must outlive the watch it
    // is given to. The tests ensure that by declaring it before the watch, which is then destroyed
    // first.
    std::function<void(SessionChange)> sink()
    {
        return [this](SessionChange change) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(change);
            m_arrived.notify_all();
        };
    }
    // The reports once there are count of them, or what came within 10 s.
    std::vector<SessionChange> waitFor(std::size_t count)
    {
        // Returns a copy made under the lock, since the watch may still be adding reports. After a
        // timeout it is shorter than count, and it can also be longer, so callers check the size
        // or compare the whole list. The count runs from the creation of the object, not from the
        // previous call.
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_seen.size() >= count; });
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<SessionChange> m_seen;
};

class SessionWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string address = kf::service::testing::logindBusAddress();
        if (address.empty()) GTEST_SKIP() << "needs the logind_bus fixture (run through ctest)";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
};

// One scenario: the atStart sessions exist before the watch does, act then changes things under
// its eyes, and expected is the complete list of reports in order.
struct SessionCase {
    const char* why;
    std::vector<StandInSession> atStart;
    std::function<void(LogindStandIn&, Reports&)> act;  // may wait for reports between its steps
    std::vector<SessionChange> expected;  // the last one reported proves that nothing else came before it
};

// A session is written as its id, its user id, its class and whether it is active.
const std::vector<SessionCase> kCases = {
    {"a new session of the user is a logon; once active, the console is connected", {},
     [](LogindStandIn& logind, Reports&) {
         // The session arrives inactive, so the logon and the console connection have separate
         // causes and a known order.
         logind.addSession({"2", kMe, "user", false});
         logind.setActive("2", true);
     },
     {SessionChange::Logon, SessionChange::ConsoleConnect}},
    {"another user's session and a background job's session are no logon of the user", {},
     [](LogindStandIn& logind, Reports&) {
         // Sessions 5 and 6 are both active, yet neither may give a Logon or a ConsoleConnect: one
         // has the wrong user, the other the wrong class. Session 7 comes last as the marker; a
         // report for the earlier two would take its place in the list.
         logind.addSession({"5", kOther, "user", true});
         logind.addSession({"6", kMe, "background", true});
         logind.addSession({"7", kMe, "user", false});
     },
     {SessionChange::Logon}},
    {"leaving the only active session: a logoff, then the console is free", {{"1", kMe, "user", true}},
     [](LogindStandIn& logind, Reports&) { logind.removeSession("1"); },
     {SessionChange::Logoff, SessionChange::ConsoleDisconnect}},
    {"a session logged out of whose processes remain has ended, once", {{"1", kMe, "user", true}},
     [](LogindStandIn& logind, Reports&) {
         // Closing already counts as the logoff, and the removal that follows must not add
         // another. The shutdown is the marker: a second Logoff would arrive before it and break
         // the comparison.
         logind.setClosing("1");
         logind.removeSession("1");
         logind.prepareForShutdown(true);
     },
     {SessionChange::Logoff, SessionChange::ConsoleDisconnect, SessionChange::Shutdown}},
    {"lock and unlock of the user's session; another user's lock is not the user's", {{"1", kMe, "user", true}, {"9", kOther, "user", false}},
     [](LogindStandIn& logind, Reports&) {
         // The other user's session is locked first, so a report for it would stand ahead of the
         // expected Lock.
         logind.lock("9");
         logind.lock("1");
         logind.unlock("1");
     },
     {SessionChange::Lock, SessionChange::Unlock}},
    {"a shutdown and its cancellation; the sessions there at the start are not announced", {{"1", kMe, "user", true}},
     [](LogindStandIn& logind, Reports&) {
         // A Logon or ConsoleConnect announced for session 1, which was there before the watch,
         // would come ahead of the Shutdown and fail the case.
         logind.prepareForShutdown(true);
         logind.prepareForShutdown(false);
     },
     {SessionChange::Shutdown, SessionChange::ShutdownCancelled}},
    {"the console stays connected while another session of the user is active", {{"1", kMe, "user", true}},
     [](LogindStandIn& logind, Reports& reports) {
         logind.addSession({"3", kMe, "user", true});
         reports.waitFor(1);  // a session that goes before the watch has read it was never there
         // Session 3 is active too, so this step reports nothing. Removing session 1 then gives
         // only a Logoff, and removing session 3, the last active one, gives a Logoff and the
         // ConsoleDisconnect.
         logind.setActive("1", false);
         logind.removeSession("1");
         logind.removeSession("3");
     },
     {SessionChange::Logon, SessionChange::Logoff, SessionChange::Logoff, SessionChange::ConsoleDisconnect}},
};

TEST_F(SessionWatchTest, ReportsTheUsersLoginsLocksAndTheShutdownInOrder)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // Each case gets its own login manager, reports and watch, so nothing carries over. The
        // order matters: the sessions must be in place before the watch starts, and the watch,
        // declared last, is destroyed while its sink still exists.
        LogindStandIn logind;
        for (const auto& session : c.atStart) logind.addSession(session);
        Reports reports;
        SessionWatch watch(reports.sink());
        ASSERT_TRUE(watch.isWatching());
        c.act(logind, reports);
        EXPECT_EQ(reports.waitFor(c.expected.size()), c.expected);
    }
}

TEST_F(SessionWatchTest, DesktopIsThereOnlyWhileTheUserHasASession)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);  // a display that stays named after the user has gone
    ASSERT_TRUE(kf::service::hasInteractiveDesktop()) << "fixture: a display is named";
    LogindStandIn logind;
    Reports reports;
    {
        SessionWatch watch(reports.sink());
        ASSERT_TRUE(watch.isWatching());
        // The optional has to hold false. An empty one would not compare equal, so this also
        // proves that the watch knows the sessions and found none.
        EXPECT_EQ(kf::service::userHasSession(), false);
        EXPECT_FALSE(kf::service::hasInteractiveDesktop()) << "nobody is logged in";
        logind.addSession({"4", kMe, "user", true});
        // One active session gives two reports, the logon and the console connection. Waiting for
        // both makes sure the watch has taken in the session before it is asked.
        ASSERT_EQ(reports.waitFor(2).size(), 2u);
        EXPECT_EQ(kf::service::userHasSession(), true);
        EXPECT_TRUE(kf::service::hasInteractiveDesktop());
        logind.removeSession("4");
        // Four in total: the two from the login and two more for the logoff and the freed console.
        ASSERT_EQ(reports.waitFor(4).size(), 4u);
        EXPECT_FALSE(kf::service::hasInteractiveDesktop()) << "the user logged out";
    }
    EXPECT_EQ(kf::service::userHasSession(), std::nullopt) << "no watch, no word on the sessions";
    // Without a watch the sessions are unknown, and unknown does not count as logged out: the
    // named display alone decides again.
    EXPECT_TRUE(kf::service::hasInteractiveDesktop());
}

// The user is in front while one of the user's sessions is the active one of its seat: not while another
// user's is, and not for a session of the user that is merely there.
TEST_F(SessionWatchTest, UserIsInFrontOnlyWhileASessionOfTheUserIsActive)
{
    LogindStandIn logind;
    logind.addSession({"1", kOther, "user", true});
    logind.addSession({"2", kMe, "user", false});
    Reports reports;
    {
        SessionWatch watch(reports.sink());
        ASSERT_TRUE(watch.isWatching());
        EXPECT_EQ(kf::service::userSessionIsActive(), false) << "another user's session is in front at the start";
        // The other session gives up its place first, so the two are never active together. That
        // step is not reported, which is why the first report is the ConsoleConnect.
        logind.setActive("1", false);
        logind.setActive("2", true);
        ASSERT_EQ(reports.waitFor(1), std::vector<SessionChange>{SessionChange::ConsoleConnect});
        // Asked right after the report without a further wait, so the watch must have updated its
        // state before it called the sink.
        EXPECT_EQ(kf::service::userSessionIsActive(), true) << "known when the change is reported";
        logind.setActive("2", false);
        logind.setActive("1", true);
        ASSERT_EQ(reports.waitFor(2).size(), 2u);
        EXPECT_EQ(kf::service::userSessionIsActive(), false);
    }
    EXPECT_EQ(kf::service::userSessionIsActive(), std::nullopt) << "no watch, no word on the sessions";
}

TEST_F(SessionWatchTest, BusWithoutALoginManagerIsNotWatched)
{
    Reports reports;
    SessionWatch watch(reports.sink());
    EXPECT_FALSE(watch.isWatching());
    EXPECT_EQ(kf::service::userHasSession(), std::nullopt);
    EXPECT_EQ(kf::service::userSessionIsActive(), std::nullopt);
}

// A session of the user that the login manager counts: one a person logged in to, not yet logged out of.
bool isLoginOfUser(const char* id)
{
    // Both start as null so that they can be freed whichever call fails. The && chain builds the
    // strings only after both calls have filled their pointers.
    char* sessionClass = nullptr;
    char* state = nullptr;
    // The prefix test also accepts variants such as "user-early", while classes like "greeter" and
    // "background" stay out.
    const bool counts = sd_session_get_class(id, &sessionClass) >= 0 && sd_session_get_state(id, &state) >= 0 &&
                        std::string(sessionClass).starts_with("user") && std::string(state) != "closing";
    std::free(sessionClass);
    std::free(state);
    return counts;
}

TEST(SessionWatchOnThisMachine, SeesTheUsersSessionsAsTheLoginManagerKeepsThem)
{
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Zero means another init system and a negative value an error; both skip the test.
    if (sd_booted() <= 0) GTEST_SKIP() << "no login manager runs here (the system did not start with systemd)";
    Reports reports;
    SessionWatch watch(reports.sink());
    if (!watch.isWatching()) GTEST_SKIP() << "the system bus offers no login manager";
    char** ids = nullptr;
    // The 0 asks for inactive sessions as well. The array and each string in it belong to the
    // caller, so the loop frees every id, even once loggedIn is settled.
    const int count = sd_uid_get_sessions(kMe, 0, &ids);
    ASSERT_GE(count, 0);
    bool loggedIn = false;
    for (int i = 0; i < count; ++i) {
        loggedIn = loggedIn || isLoginOfUser(ids[i]);
        std::free(ids[i]);
    }
    std::free(ids);
    EXPECT_EQ(kf::service::userHasSession(), loggedIn) << "the bus and /run/systemd tell the same";
}

} // namespace
