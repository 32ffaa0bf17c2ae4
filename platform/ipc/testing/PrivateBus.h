#pragma once
// Test support: whether this test runs on the private bus of the dbus_session ctest fixture (and never on
// the user's own session bus). Tests that need the bus start with
//     if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
namespace kf::testing {

bool hasPrivateBus();

} // namespace kf::testing
