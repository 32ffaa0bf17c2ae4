# The keyring_bus ctest fixture: a private dbus-daemon with a gnome-keyring-daemon on it, unlocked, for
# the tests of keys kept in the user's keyring.
#
# A test that needs it takes ${KF_KEYRING_BUS_TEST_PROPERTIES} and points DBUS_SESSION_BUS_ADDRESS at
# ${KF_KEYRING_BUS_ADDRESS} (for the programs it starts, or through the properties' environment).
string(MD5 kf_keyring_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${kf_keyring_hash}" 0 12 kf_keyring_hash)
set(KF_KEYRING_BUS_DIR ${CMAKE_BINARY_DIR}/keyring-bus)
set(KF_DBUS_SOCKET /tmp/kf-keyring-${kf_keyring_hash}/bus)
configure_file(${PROJECT_SOURCE_DIR}/platform/ipc/dbus/test-session.conf.in ${KF_KEYRING_BUS_DIR}/session.conf @ONLY)
set(kf_keyring_fixture ${CMAKE_CURRENT_LIST_DIR}/../tools/keyring-fixture)
set(kf_dbus_fixture ${PROJECT_SOURCE_DIR}/platform/ipc/tools/dbus-fixture)
add_test(NAME keyring_bus_start COMMAND ${kf_keyring_fixture} start ${KF_KEYRING_BUS_DIR} ${kf_dbus_fixture})
add_test(NAME keyring_bus_stop COMMAND ${kf_keyring_fixture} stop ${KF_KEYRING_BUS_DIR} ${kf_dbus_fixture})
set_tests_properties(keyring_bus_start PROPERTIES FIXTURES_SETUP keyring_bus)
set_tests_properties(keyring_bus_stop PROPERTIES FIXTURES_CLEANUP keyring_bus)
set(KF_KEYRING_BUS_ADDRESS "unix:path=${KF_DBUS_SOCKET}" CACHE INTERNAL "address of the tests' bus with a Secret Service")
set(KF_KEYRING_BUS_TEST_PROPERTIES FIXTURES_REQUIRED keyring_bus
    CACHE INTERNAL "test properties that give a test the bus with a Secret Service")
