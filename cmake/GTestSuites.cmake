# kf_register_gtest_suites(name LABELS labels... [EACH_TEST] [PROPERTIES key value...]
#                          [PROCESS_PER_TEST suite...]):
# registers the GoogleTest program built as target name with ctest, one ctest test for each of its test
# suites (--gtest_filter=Suite.*), not one for each test case; the suites named PROCESS_PER_TEST, whose
# tests need state that only a new process has (a library started once per process, fonts or tooltips of
# the process's application), get one ctest test, and so one process, for each test, and with EACH_TEST
# every suite does. A program started under a sanitizer costs about 0.4 s before its first test and
# after its last (loading, the leak check at exit); the sanitizer tests' 1,821 cases in 521 ctest tests took
# 1,339 s of test time on 2 cores instead of 2,058 s, while a suite is still small enough for ctest to spread
# the run over the cores and a failed suite names the failed cases in its output.
#
# ctest lists the program's tests when it starts a run and the program is newer than the last listing (as
# gtest_discover_tests' PRE_TEST mode does), so the list follows the program without a reconfigure. The
# listing leaves the suites' names in ${name}_TESTS for scripts that set further properties on them (see
# kf_discovered_tests_property). Each PROPERTIES value is one value; a list-valued property goes through
# kf_discovered_tests_property.
function(kf_register_gtest_suites name)
    cmake_parse_arguments(R "EACH_TEST" "" "LABELS;PROPERTIES;PROCESS_PER_TEST" ${ARGN})
    set(each_test "")
    if(R_EACH_TEST)
        set(each_test EACH_TEST)
    endif()
    list(LENGTH R_PROPERTIES count)
    math(EXPR odd "${count} % 2")
    if(odd)
        message(FATAL_ERROR "kf_register_gtest_suites(${name}): PROPERTIES must be key value pairs: ${R_PROPERTIES}")
    endif()
    # The properties as set_tests_properties arguments, each value in brackets so that it reaches ctest as
    # it stands; the timeout also weighs the suite for ctest's first run (see kf_write_gtest_suites).
    set(properties "LABELS [==[${R_LABELS}]==]")
    set(weight 1)
    set(index 0)
    while(index LESS count)
        math(EXPR value_index "${index} + 1")
        list(GET R_PROPERTIES ${index} key)
        list(GET R_PROPERTIES ${value_index} value)
        string(APPEND properties " ${key} [==[${value}]==]")
        if(key STREQUAL "TIMEOUT")
            math(EXPR weight "(${value} + 59) / 60")
        endif()
        math(EXPR index "${index} + 2")
    endwhile()

    set(register ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_register.cmake)
    set(listing ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
    set(writer ${PROJECT_SOURCE_DIR}/cmake/GTestSuitesList.cmake)
    file(GENERATE OUTPUT ${register} CONTENT
"set(kf_program [==[$<TARGET_FILE:${name}>]==])
set(kf_listing [==[${listing}]==])
if(EXISTS \"\${kf_program}\")
    set(kf_include \"\${kf_listing}\")
    if(NOT EXISTS \"\${kf_listing}\" OR \"\${kf_program}\" IS_NEWER_THAN \"\${kf_listing}\"
            OR \"\${CMAKE_CURRENT_LIST_FILE}\" IS_NEWER_THAN \"\${kf_listing}\")
        include([==[${writer}]==])
        set(kf_properties [===[${properties}]===])
        kf_write_gtest_suites(NAME [==[${name}]==] PROGRAM \"\${kf_program}\" LISTING \"\${kf_listing}\"
            WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] WEIGHT ${weight} INCLUDE kf_include
            PROPERTIES_VARIABLE kf_properties ${each_test} PROCESS_PER_TEST ${R_PROCESS_PER_TEST})
    endif()
    include(\"\${kf_include}\")
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${register})
endfunction()
