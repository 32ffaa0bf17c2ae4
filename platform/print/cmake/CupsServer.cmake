# The cups_server ctest fixture: a private cupsd with cups-pdf queues for the tests that print.
#
# A test that prints adds ${KF_CUPS_TEST_PROPERTIES} to its properties; ctest then starts the server before
# the first such test, stops it after the last one, and runs each of them with CUPS_SERVER set to
# ${KF_CUPS_SOCKET}. Each ctest run has a server of its own in KF_CUPS_DIR/run-<ctest pid> (the cups-fixture
# script), so two runs on one build never restart each other's server: kf::testing::hasPrivateCups()
# (platform/print/testing/PrivateCups.h) tells a test whether it runs against the fixture and points
# CUPS_SERVER at its run's socket, so that it never prints on the machine's own printers; a program that
# is not pointed there finds no server at ${KF_CUPS_SOCKET} (only a server started outside ctest listens
# there). The folder lies below /tmp: a Unix socket path holds at most 107 bytes.
string(MD5 build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${build_hash}" 0 12 build_hash)
set(KF_CUPS_DIR /tmp/kf-cups-${build_hash} CACHE INTERNAL "folder of the private cupsd of each test run")
set(KF_CUPS_SOCKET ${KF_CUPS_DIR}/cups.sock CACHE INTERNAL "socket of the private cupsd started outside ctest; the fixture's tests find their run's")

add_test(NAME cups_server_start COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/cups-fixture start ${KF_CUPS_DIR})
add_test(NAME cups_server_stop COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/cups-fixture stop ${KF_CUPS_DIR})
set_tests_properties(cups_server_start PROPERTIES FIXTURES_SETUP cups_server)
set_tests_properties(cups_server_stop PROPERTIES FIXTURES_CLEANUP cups_server)

set(KF_CUPS_TEST_PROPERTIES
    FIXTURES_REQUIRED cups_server
    ENVIRONMENT_MODIFICATION "CUPS_SERVER=set:${KF_CUPS_SOCKET}"
    CACHE INTERNAL "test properties that put a test on the private print server")

# Two runs' fixtures side by side on one folder each keep a server of their own, and the server of a run that
# ended without stopping it is ended by the next run's start.
add_test(NAME CupsFixture.EachCtestRunHasAServerOfItsOwn
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../testing/cups-fixture-runs-test)
set_tests_properties(CupsFixture.EachCtestRunHasAServerOfItsOwn PROPERTIES LABELS unit TIMEOUT 300)
