/*
 * Checks that a program without a display finds the session recorded by
 * publishSessionEnvironment() and gets its names as child variables, not in its own environment.
 * One process plays both parts: SessionVariables sets the publisher's variables, and clear() then
 * takes them away to leave a program without a display.
 */
#include "platform/core/Process.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/service/Desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// The session's variables for the length of a test: the given ones set, the others unset, all of them
// restored afterwards.
class SessionVariables {
public:
    explicit SessionVariables(const Values& values)
    {
        for (const char* name : kNames) {
            const char* previous = std::getenv(name);
            // Unset is kept apart from empty, so that the destructor can unset the name again.
            m_saved[name] = previous ? std::optional<std::string>(previous) : std::nullopt;
            // Otherwise the desktop on which the tests run would leak into them.
            unsetenv(name);
        }
        for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
        // Child variables live apart from the environment and need their own reset, here against
        // leftovers of an earlier test and in the destructor for the next one.
        kf::core::resetChildVariables();
    }
    ~SessionVariables()
    {
        kf::core::resetChildVariables();
        for (const auto& [name, value] : m_saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    // Leaves m_saved alone, so the destructor still restores the values from before the test.
    static void clear()
    {
        for (const char* name : kNames) unsetenv(name);
    }

    // Only names listed here are saved and restored; a test that sets another one would leave it
    // behind. The last name is a control that must not be handed on.
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY",
                                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "KF_NOT_OF_THE_SESSION"};

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(Desktop, AProgramWithoutADisplayTakesTheSessionThatTheTrayProgramRecorded)
{
    kf::testing::TempRoot root;
    // Values keep every byte: an "=" inside, a line break, blanks.
    SessionVariables session(Values{{"DISPLAY", ":7"},
                                    {"XDG_CURRENT_DESKTOP", "GNOME:X=1"},
                                    {"XAUTHORITY", "/run/user/a b\nc"},
                                    {"KF_NOT_OF_THE_SESSION", "kept out"}});
    ASSERT_TRUE(kf::service::publishSessionEnvironment());

    SessionVariables::clear();
    ASSERT_FALSE(variable("DISPLAY")) << "the test must start without a display";
    // Asked before the child variables are read, which must hold the recorded session by then.
    EXPECT_TRUE(kf::service::hasInteractiveDesktop());
    using kf::core::childVariable;
    EXPECT_EQ(childVariable("DISPLAY"), ":7");
    EXPECT_EQ(childVariable("XDG_CURRENT_DESKTOP"), "GNOME:X=1");
    EXPECT_EQ(childVariable("XAUTHORITY"), "/run/user/a b\nc");
    EXPECT_FALSE(childVariable("KF_NOT_OF_THE_SESSION")) << "only the session's display and desktop names are handed on";
    EXPECT_FALSE(childVariable("WAYLAND_DISPLAY"));
    // The process's own environment is never changed while its threads may read it.
    for (const char* name : SessionVariables::kNames) EXPECT_FALSE(variable(name)) << name;
    // Asked again with the child variables filled and the environment still empty.
    EXPECT_TRUE(kf::service::hasInteractiveDesktop()) << "the names handed on still reach the session";
}

TEST(Desktop, NoSessionIsRecordedOrFoundWithoutADisplay)
{
    kf::testing::TempRoot root;
    SessionVariables session(Values{{"XDG_CURRENT_DESKTOP", "GNOME"}});
    EXPECT_FALSE(kf::service::publishSessionEnvironment()) << "desktop names alone are no session";
    // Takes the desktop name away too, so the checks below could get it only from a record.
    SessionVariables::clear();
    EXPECT_FALSE(kf::service::hasInteractiveDesktop());
    EXPECT_FALSE(kf::core::childVariable("XDG_CURRENT_DESKTOP"));
}

} // namespace
