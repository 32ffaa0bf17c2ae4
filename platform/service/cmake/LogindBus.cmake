# The logind_bus ctest fixture: a private dbus-daemon that stands in for the system bus, where a test runs
# a stand-in login manager (platform/service/testing/LogindStandIn.h) for the session watch to follow.
#
# A test that needs it takes ${KF_LOGIND_BUS_TEST_PROPERTIES}, links kf_service_test_support and points
# DBUS_SYSTEM_BUS_ADDRESS at kf::service::testing::logindBusAddress() in its code, so that the programs it
# starts inherit it. Only one stand-in can own the login manager's name on the bus: the tests hold the
# LogindBus lock.
string(MD5 kf_logind_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${kf_logind_hash}" 0 12 kf_logind_hash)
set(KF_LOGIND_BUS_DIR ${CMAKE_BINARY_DIR}/logind-bus)
set(KF_DBUS_SOCKET /tmp/kf-logind-${kf_logind_hash}/bus)
configure_file(${PROJECT_SOURCE_DIR}/platform/ipc/dbus/test-session.conf.in ${KF_LOGIND_BUS_DIR}/session.conf @ONLY)
set(KF_LOGIND_BUS_SOCKET ${KF_DBUS_SOCKET} CACHE INTERNAL "socket of the tests' stand-in system bus")
add_test(NAME logind_bus_start COMMAND ${PROJECT_SOURCE_DIR}/platform/ipc/tools/dbus-fixture start ${KF_LOGIND_BUS_DIR})
add_test(NAME logind_bus_stop COMMAND ${PROJECT_SOURCE_DIR}/platform/ipc/tools/dbus-fixture stop ${KF_LOGIND_BUS_DIR})
set_tests_properties(logind_bus_start PROPERTIES FIXTURES_SETUP logind_bus)
set_tests_properties(logind_bus_stop PROPERTIES FIXTURES_CLEANUP logind_bus)
set(KF_LOGIND_BUS_TEST_PROPERTIES FIXTURES_REQUIRED logind_bus RESOURCE_LOCK LogindBus
    CACHE INTERNAL "test properties that give a test the stand-in system bus")
