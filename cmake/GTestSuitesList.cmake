# Read by ctest (see kf_register_gtest_suites in cmake/GTestSuites.cmake) when a test program is newer than
# its last listing.

# kf_gtest_suites_from_listing(var text): from the output of --gtest_list_tests,
# the suites that have a test GoogleTest runs, each as "suite:case,case..." (the tests that run). A listing
# reads
#     Suite.
#       Case
#     Instance/Parameterised.  # TypeParam = int
#       Case/0  # GetParam() = (1, [2])
# and a program may print lines of its own before it; such lines are no suite and no case. Disabled suites
# and cases (DISABLED_ at the start of a name or of a name's part) do not run and are left out.
# The text is a named argument, not parsed from a list: parsing would cut it at its semicolons.
function(kf_gtest_suites_from_listing var listing)
    # The comments hold parameters' printed values, which may hold anything; the names never hold '#', and
    # without brackets and semicolons a line is one list element.
    string(REGEX REPLACE "#[^\n]*" "" text "${listing}")
    string(REGEX REPLACE "[][;]" "" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(suites "")
    set(suite "")
    set(cases "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z0-9_/]+)\\. *$")
            if(cases)
                list(APPEND suites "${suite}:${cases}")
            endif()
            set(suite "${CMAKE_MATCH_1}")
            set(cases "")
            if(suite MATCHES "(^|/)DISABLED_")
                set(suite "")
            endif()
        elseif(line MATCHES "^  ([A-Za-z0-9_/]+) *$")
            set(case "${CMAKE_MATCH_1}")
            if(NOT suite STREQUAL "" AND NOT case MATCHES "^DISABLED_")
                if(cases)
                    string(APPEND cases ",")
                endif()
                string(APPEND cases "${case}")
            endif()
        else()
            # Neither a suite nor one of its cases: what follows belongs to no suite seen so far.
            if(cases)
                list(APPEND suites "${suite}:${cases}")
            endif()
            set(suite "")
            set(cases "")
        endif()
    endforeach()
    if(cases)
        list(APPEND suites "${suite}:${cases}")
    endif()
    set(${var} "${suites}" PARENT_SCOPE)
endfunction()

# kf_gtest_register(var test filter cost): appends to var the commands that register the test, which runs
# the program's tests that the GoogleTest filter selects (reads program, properties and W_WORKING_DIRECTORY
# of kf_write_gtest_suites).
macro(kf_gtest_register var test filter cost)
    string(APPEND ${var}
        "add_test([==[${test}]==] [==[${W_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${W_WORKING_DIRECTORY}]==]"
        " COST ${cost} ${properties})\n")
endmacro()

# kf_write_gtest_suites(NAME name PROGRAM path LISTING file WORKING_DIRECTORY dir WEIGHT n INCLUDE var
#                       PROPERTIES_VARIABLE properties [EACH_TEST] [PROCESS_PER_TEST suite...]): lists
# the program's tests and writes to LISTING the ctest commands that register one test for each suite, or for
# each test of the suites named PROCESS_PER_TEST (of every suite with EACH_TEST), with the properties
# (set_tests_properties arguments, in a variable because the text holds semicolons), and set ${name}_TESTS
# to the tests' names.
# A suite's COST is its number of tests times WEIGHT (a program whose tests may take long is given a larger
# one), so that ctest's first run, which has no times yet, starts the longest suites first and does not end
# on one of them. Sets var to the file to include: LISTING, or, when the program cannot list its tests, a
# file that registers one failing test showing why (not kept, so that the next run lists again).
function(kf_write_gtest_suites)
    cmake_parse_arguments(W "EACH_TEST" "NAME;PROGRAM;LISTING;WORKING_DIRECTORY;WEIGHT;INCLUDE;PROPERTIES_VARIABLE" "PROCESS_PER_TEST" ${ARGN})
    set(properties "${${W_PROPERTIES_VARIABLE}}")
    # A sanitizer build's first start of a program on a loaded machine can take many seconds.
    execute_process(COMMAND "${W_PROGRAM}" --gtest_list_tests WORKING_DIRECTORY "${W_WORKING_DIRECTORY}"
        TIMEOUT 120 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        set(failed "${W_LISTING}.failed")
        file(WRITE "${failed}"
            "add_test([==[${W_NAME}_cannot_list_its_tests]==] [==[${W_PROGRAM}]==] --gtest_list_tests)\n"
            "set_tests_properties([==[${W_NAME}_cannot_list_its_tests]==] PROPERTIES"
            " WORKING_DIRECTORY [==[${W_WORKING_DIRECTORY}]==] ${properties})\n")
        set(${W_INCLUDE} "${failed}" PARENT_SCOPE)
        return()
    endif()
    kf_gtest_suites_from_listing(suites "${output}")
    set(commands "")
    set(names "")
    foreach(entry IN LISTS suites)
        string(REPLACE ":" ";" parts "${entry}")
        list(GET parts 0 suite)
        list(GET parts 1 cases)
        string(REPLACE "," ";" cases "${cases}")
        # list(FIND), not IN_LIST: ctest reads this file under the old policies.
        list(FIND W_PROCESS_PER_TEST "${suite}" apart)
        if(W_EACH_TEST OR apart GREATER -1)
            # Each test in a process of its own: test and filter name one test.
            foreach(case IN LISTS cases)
                kf_gtest_register(commands "${suite}.${case}" "${suite}.${case}" ${W_WEIGHT})
                string(APPEND names " [==[${suite}.${case}]==]")
            endforeach()
        else()
            list(LENGTH cases count)
            math(EXPR cost "${count} * ${W_WEIGHT}")
            kf_gtest_register(commands "${suite}" "${suite}.*" ${cost})
            string(APPEND names " [==[${suite}]==]")
        endif()
    endforeach()
    string(APPEND commands "set(${W_NAME}_TESTS${names})\n")
    file(WRITE "${W_LISTING}" "${commands}")
    set(${W_INCLUDE} "${W_LISTING}" PARENT_SCOPE)
endfunction()
