# The dbus_session ctest fixture: a private dbus-daemon for the tests that need a session bus.
#
# A test that needs the bus adds ${KF_DBUS_TEST_PROPERTIES} to its properties, for example
#     kf_add_test(kf_tray_tests LABEL unit SOURCES ... LIBS ... PROPERTIES ${KF_DBUS_TEST_PROPERTIES})
# or, for a plain add_test, set_tests_properties(name PROPERTIES ${KF_DBUS_TEST_PROPERTIES}).
# ctest then starts the daemon before the first such test, stops it after the last one, and runs each of
# them with DBUS_SESSION_BUS_ADDRESS pointing at it. The properties use ENVIRONMENT_MODIFICATION; a test
# that needs another variable as well sets it in its code (kf_add_test passes a property with one
# value only). kf::testing::hasPrivateBus() (platform/ipc/testing/PrivateBus.h) tells a test whether it
# runs on this bus, so that it never touches the user's own session bus.

set(KF_DBUS_DIR ${CMAKE_BINARY_DIR}/dbus-session)
set(KF_DBUS_SOCKET ${KF_DBUS_DIR}/bus)
string(LENGTH "${KF_DBUS_SOCKET}" socket_length)
if(socket_length GREATER 100)
    # A Unix socket path holds at most 107 bytes; deep build trees put the socket below /tmp instead.
    string(MD5 build_hash "${CMAKE_BINARY_DIR}")
    string(SUBSTRING "${build_hash}" 0 12 build_hash)
    set(KF_DBUS_SOCKET /tmp/kf-dbus-${build_hash}/bus)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/../dbus/test-session.conf.in ${KF_DBUS_DIR}/session.conf @ONLY)

add_test(NAME dbus_session_start COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/dbus-fixture start ${KF_DBUS_DIR})
add_test(NAME dbus_session_stop COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/dbus-fixture stop ${KF_DBUS_DIR})
set_tests_properties(dbus_session_start PROPERTIES FIXTURES_SETUP dbus_session)
set_tests_properties(dbus_session_stop PROPERTIES FIXTURES_CLEANUP dbus_session)

set(KF_DBUS_ADDRESS "unix:path=${KF_DBUS_SOCKET}" CACHE INTERNAL "address of the test run's private bus")
set(KF_DBUS_TEST_PROPERTIES
    FIXTURES_REQUIRED dbus_session
    ENVIRONMENT_MODIFICATION "DBUS_SESSION_BUS_ADDRESS=set:${KF_DBUS_ADDRESS}"
    CACHE INTERNAL "test properties that put a test on the private bus")
