# cmake -P: the listing of a GoogleTest program becomes one ctest test per suite that has tests to run.
include(${CMAKE_CURRENT_LIST_DIR}/../GTestSuitesList.cmake)

function(expect_equal what actual expected)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${what}:\n  expected: ${expected}\n  actual:   ${actual}")
    endif()
endfunction()

# A program's own line before the listing, printed values holding brackets, semicolons and '#', typed and
# parameterised suites, and disabled suites and cases (a suite whose every test is disabled runs nothing).
set(listing [=[[log] starting; 3 modules
Plain.
  First
  DISABLED_Second
  Third
Instance/Parameterised.
  Reads/0  # GetParam() = ("a;b", [1, 2], #3)
  Reads/1  # GetParam() = ("]", 4)
Typed/0.  # TypeParam = std::map<int, char[4]>
  Holds
DISABLED_Suite.
  Anything
Instance/DISABLED_Suite.
  Anything/0  # GetParam() = 1
OnlyDisabled.
  DISABLED_Child
]=])
kf_gtest_suites_from_listing(suites "${listing}")
expect_equal("suites of the listing" "${suites}" "Plain:First,Third;Instance/Parameterised:Reads/0,Reads/1;Typed/0:Holds")
kf_gtest_suites_from_listing(suites "")
expect_equal("suites of an empty listing" "${suites}" "")

# The written registration: each suite filtered by its name, weighed by its tests, with the properties; the
# tests of a suite that needs a process for each test one by one.
set(work ${CMAKE_CURRENT_BINARY_DIR}/gtest-suites-list-test)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(WRITE ${work}/listing.txt "Plain.\n  First\n  Second\nOther.\n  Only\nInst/Alone.\n  One/0\n  Two\n")
file(WRITE ${work}/lists "#!/bin/sh\ncat '${work}/listing.txt'\n")
file(WRITE ${work}/fails "#!/bin/sh\necho 'cannot load a module' >&2\nexit 3\n")
file(CHMOD ${work}/lists ${work}/fails PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(properties "LABELS [==[unit;tsan]==] TIMEOUT [==[60]==]")
kf_write_gtest_suites(NAME kf_x_tests PROGRAM ${work}/lists LISTING ${work}/x_suites.cmake
    WORKING_DIRECTORY ${work} WEIGHT 3 INCLUDE included PROPERTIES_VARIABLE properties PROCESS_PER_TEST Inst/Alone)
expect_equal("file to include" "${included}" "${work}/x_suites.cmake")
file(READ ${work}/x_suites.cmake written)
set(expected "add_test([==[Plain]==] [==[${work}/lists]==] [==[--gtest_filter=Plain.*]==])
set_tests_properties([==[Plain]==] PROPERTIES WORKING_DIRECTORY [==[${work}]==] COST 6 LABELS [==[unit;tsan]==] TIMEOUT [==[60]==])
add_test([==[Other]==] [==[${work}/lists]==] [==[--gtest_filter=Other.*]==])
set_tests_properties([==[Other]==] PROPERTIES WORKING_DIRECTORY [==[${work}]==] COST 3 LABELS [==[unit;tsan]==] TIMEOUT [==[60]==])
add_test([==[Inst/Alone.One/0]==] [==[${work}/lists]==] [==[--gtest_filter=Inst/Alone.One/0]==])
set_tests_properties([==[Inst/Alone.One/0]==] PROPERTIES WORKING_DIRECTORY [==[${work}]==] COST 3 LABELS [==[unit;tsan]==] TIMEOUT [==[60]==])
add_test([==[Inst/Alone.Two]==] [==[${work}/lists]==] [==[--gtest_filter=Inst/Alone.Two]==])
set_tests_properties([==[Inst/Alone.Two]==] PROPERTIES WORKING_DIRECTORY [==[${work}]==] COST 3 LABELS [==[unit;tsan]==] TIMEOUT [==[60]==])
set(kf_x_tests_TESTS [==[Plain]==] [==[Other]==] [==[Inst/Alone.One/0]==] [==[Inst/Alone.Two]==])
")
expect_equal("registration" "${written}" "${expected}")

# With EACH_TEST every suite's tests are registered one by one.
kf_write_gtest_suites(NAME kf_z_tests PROGRAM ${work}/lists LISTING ${work}/z_suites.cmake
    WORKING_DIRECTORY ${work} WEIGHT 1 INCLUDE included PROPERTIES_VARIABLE properties EACH_TEST)
file(READ ${work}/z_suites.cmake written)
if(NOT written MATCHES "set\\(kf_z_tests_TESTS \\[==\\[Plain.First\\]==\\] \\[==\\[Plain.Second\\]==\\] \\[==\\[Other.Only\\]==\\] ")
    message(FATAL_ERROR "EACH_TEST registered suites:\n${written}")
endif()

# A program that cannot list its tests gets one failing test that shows why, and no listing is kept, so
# that the next run lists again.
kf_write_gtest_suites(NAME kf_y_tests PROGRAM ${work}/fails LISTING ${work}/y_suites.cmake
    WORKING_DIRECTORY ${work} WEIGHT 1 INCLUDE included PROPERTIES_VARIABLE properties)
expect_equal("file to include" "${included}" "${work}/y_suites.cmake.failed")
if(EXISTS ${work}/y_suites.cmake)
    message(FATAL_ERROR "a failed listing was kept")
endif()
file(READ ${included} written)
if(NOT written MATCHES "add_test\\(\\[==\\[kf_y_tests_cannot_list_its_tests\\]==\\] \\[==\\[${work}/fails\\]==\\] --gtest_list_tests\\)")
    message(FATAL_ERROR "no failing test for the program that cannot list its tests:\n${written}")
endif()
file(REMOVE_RECURSE ${work})
message(STATUS "listing to suites: all cases pass")
