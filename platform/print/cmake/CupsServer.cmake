# The cups_server ctest fixture: a private cupsd with cups-pdf queues for the tests that print.
#
# A test that prints adds ${KF_CUPS_TEST_PROPERTIES} to its properties; ctest then starts the server before
# the first such test, stops it after the last one, and runs each of them with CUPS_SERVER set to its
# socket. kf::testing::hasPrivateCups() (platform/print/testing/PrivateCups.h) tells a test whether it
# runs against this server, so that it never prints on the machine's own printers. The folder lies below
# /tmp: a Unix socket path holds at most 107 bytes.
string(MD5 build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${build_hash}" 0 12 build_hash)
set(KF_CUPS_DIR /tmp/kf-cups-${build_hash} CACHE INTERNAL "folder of the test run's private cupsd")
set(KF_CUPS_SOCKET ${KF_CUPS_DIR}/cups.sock CACHE INTERNAL "socket of the test run's private cupsd")

add_test(NAME cups_server_start COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/cups-fixture start ${KF_CUPS_DIR})
add_test(NAME cups_server_stop COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/cups-fixture stop ${KF_CUPS_DIR})
set_tests_properties(cups_server_start PROPERTIES FIXTURES_SETUP cups_server)
set_tests_properties(cups_server_stop PROPERTIES FIXTURES_CLEANUP cups_server)

set(KF_CUPS_TEST_PROPERTIES
    FIXTURES_REQUIRED cups_server
    ENVIRONMENT_MODIFICATION "CUPS_SERVER=set:${KF_CUPS_SOCKET}"
    CACHE INTERNAL "test properties that put a test on the private print server")
