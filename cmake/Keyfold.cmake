# Build conventions shared by every target of the project.

include(GNUInstallDirs)

# The installation's folders below its prefix, decided here alone: programs, plug-in modules and layers in a
# private program folder (on no search path; the programs find their layers through $ORIGIN), data in the
# data folder. platform/core finds its folders through the same two names.
set(KF_PROGRAMS_SUBDIR lib/keyfold4)
set(KF_DATA_SUBDIR ${CMAKE_INSTALL_DATADIR}/keyfold4)

# Programs and plug-in modules are staged in the layout of an installation, so that code looking
# "beside its module" for data finds the data folder in the build tree as it would when installed.
set(KF_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
set(KF_STAGE_LIBDIR ${KF_STAGE_DIR}/${KF_PROGRAMS_SUBDIR})
set(KF_STAGE_DATADIR ${KF_STAGE_DIR}/${KF_DATA_SUBDIR})
file(MAKE_DIRECTORY ${KF_STAGE_LIBDIR} ${KF_STAGE_DATADIR})

set(KF_WARNINGS -Wall -Wextra -Wpedantic -Werror)

# KF_SANITIZE=ON: AddressSanitizer and UndefinedBehaviorSanitizer; KF_SANITIZE=thread: ThreadSanitizer.
if(KF_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(KF_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Debian's hardening, as dpkg-buildflags gives it to a package build, for every optimised build without a
# sanitizer (the package is made from one): fortified string and memory functions (which need optimisation),
# a stack protector, format strings checked, and relocations made read-only and bound at start (relro, now).
option(KF_HARDENING "Build optimised code with Debian's hardening flags" ON)
if(KF_HARDENING AND NOT KF_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# Plug-in modules and layers are linked without -z defs under a sanitizer: the runtime lives in the program.

include(${CMAKE_CURRENT_LIST_DIR}/BuildSpeed.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/GTestSuites.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Install.cmake)

# kf_target_defaults(target): warnings as errors, the project's include root and, for a program, deferred
# cancellation.
function(kf_target_defaults target)
    target_compile_options(${target} PRIVATE ${KF_WARNINGS})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        return()
    endif()
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    if(type STREQUAL "EXECUTABLE")
        # Every program answers SANE backends' requests for asynchronous cancellation with deferred
        # cancellation (platform/sane/DeferredCancellation.cpp).
        target_link_libraries(${target} PRIVATE kf_deferred_cancellation)
    endif()
endfunction()

# kf_add_library(name SOURCES...): a static layer or component library.
function(kf_add_library name)
    set(sources ${ARGN})
    kf_unity_code(${name} sources)
    add_library(${name} STATIC ${sources})
    kf_target_defaults(${name})
endfunction()

# kf_add_layer(name SOURCES...): a platform layer. It is a shared library staged beside the programs, so
# that a process holds one copy of the layer's state (last error, handle tables, loaded modules, message
# queues, the activator) however many plug-in modules use it; modules load RTLD_LOCAL and keep private
# copies only of what they link statically. A layer stays loaded once loaded (-z nodelete): its state lives
# as long as the process, also when the plug-in module that brought it in is unloaded, and the hooks it
# installed in other layers never point into unmapped code.
function(kf_add_layer name)
    set(sources ${ARGN})
    kf_unity_code(${name} sources)
    add_library(${name} SHARED ${sources})
    kf_target_defaults(${name})
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KF_STAGE_LIBDIR} INSTALL_RPATH "$ORIGIN")
    target_link_options(${name} PRIVATE -Wl,-z,nodelete)
    if(NOT KF_SANITIZE)
        target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
endfunction()

# kf_add_program(name SOURCES...): a deliverable program, staged in lib/keyfold4.
function(kf_add_program name)
    set(sources ${ARGN})
    kf_unity_code(${name} sources)
    add_executable(${name} ${sources})
    kf_target_defaults(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KF_STAGE_LIBDIR})
    kf_record_deliverable(${name} KF_DELIVERED_PROGRAMS)
endfunction()

# kf_add_standin_program(name SOURCES...): a stand-in for another system's program, staged in lib/keyfold4
# like a deliverable so that the code under test finds it where it looks, but never installed: tests and
# benchmarks that start it depend on it by name.
function(kf_add_standin_program name)
    set(sources ${ARGN})
    kf_unity_code(${name} sources)
    add_executable(${name} ${sources})
    kf_target_defaults(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KF_STAGE_LIBDIR})
endfunction()

# A program or module declared outside a tests folder ships: it joins the kf_deliverables target and, for a
# plug-in module, the list of modules an installation registers.
function(kf_record_deliverable name list)
    if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests(/|$)")
        set_property(GLOBAL APPEND PROPERTY ${list} ${name})
    endif()
endfunction()

# kf_add_deliverable_targets(): kf_deliverables builds every shipped program and module and nothing else
# (no test, no benchmark); the stage gets "plugin-modules.list", the file names of the shipped plug-in
# modules, one per line, for whatever registers an installation. The same programs and modules, and what
# they load, make up the installation (cmake/Install.cmake).
function(kf_add_deliverable_targets)
    get_property(programs GLOBAL PROPERTY KF_DELIVERED_PROGRAMS)
    get_property(modules GLOBAL PROPERTY KF_DELIVERED_MODULES)
    # Files the build makes for the package (targets recorded in KF_DELIVERED_FILES) are deliverables too.
    get_property(files GLOBAL PROPERTY KF_DELIVERED_FILES)
    add_custom_target(kf_deliverables)
    add_dependencies(kf_deliverables ${programs} ${modules} ${files})
    set(lines "")
    foreach(module IN LISTS modules)
        string(APPEND lines "$<TARGET_FILE_NAME:${module}>\n")
    endforeach()
    file(GENERATE OUTPUT ${KF_STAGE_LIBDIR}/plugin-modules.list CONTENT "${lines}")
    kf_install_deliverables(${programs} ${modules})
endfunction()

# kf_add_module(name SOURCES...): a plug-in module loaded through the class table.
# Only the entry points are exported; every helper stays private to the module.
function(kf_add_module name)
    set(sources ${ARGN})
    kf_unity_code(${name} sources)
    add_library(${name} MODULE ${sources})
    kf_target_defaults(${name})
    set_target_properties(${name} PROPERTIES
        PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${KF_STAGE_LIBDIR}
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    if(NOT KF_SANITIZE)
        target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
    kf_record_deliverable(${name} KF_DELIVERED_MODULES)
endfunction()

# kf_add_test(name [LABEL label...] SOURCES... [LIBS ...] [PROPERTIES ...] [PROCESS_PER_TEST suite...]): a
# GoogleTest program registered with ctest, one ctest test for each of its suites, or for each test of the
# suites named PROCESS_PER_TEST and of an end-to-end program (kf_register_gtest_suites). LABEL defaults to
# unit; a program may carry several labels (LABEL unit tsan), and each label gets a build target
# kf_tests_<label> (see kf_add_label_targets).
function(kf_add_test name)
    cmake_parse_arguments(T "" "" "LABEL;SOURCES;LIBS;PROPERTIES;PROCESS_PER_TEST" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    kf_unity_sources(${name} T_SOURCES)
    add_executable(${name} ${T_SOURCES})
    kf_target_defaults(${name})
    kf_test_build_speed(${name})
    # A test program that defines its own main keeps it; the others get kf_test_main, which runs the
    # whole process below a temporary KEYFOLD_ROOT and HOME.
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest kf_test_main)
    # An end-to-end test spends its time waiting on the programs it starts: its suite's tests run side by
    # side (a 2-core run of the end-to-end tests took 181 s with one process a suite, 144 s with one a test).
    set(each_test "")
    if("e2e" IN_LIST T_LABEL)
        set(each_test EACH_TEST)
    endif()
    kf_register_gtest_suites(${name} LABELS ${T_LABEL} ${each_test}
        PROPERTIES ENVIRONMENT "KF_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data" ${T_PROPERTIES}
        PROCESS_PER_TEST ${T_PROCESS_PER_TEST})
    kf_record_test_labels(${name} ${T_LABEL})
endfunction()

# kf_add_scaled_ui_test(name FILTER filter): runs the dialog tests of the program built as target name that
# match the GoogleTest filter once more at twice the scale (QT_SCALE_FACTOR=2), as one ctest test named
# name.scale2 in the label ui: their windows are checked and pictured as a high-density screen shows them.
function(kf_add_scaled_ui_test name)
    cmake_parse_arguments(S "" "FILTER" "" ${ARGN})
    add_test(NAME ${name}.scale2 COMMAND ${name} --gtest_filter=${S_FILTER} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name}.scale2 PROPERTIES LABELS ui
        ENVIRONMENT "QT_SCALE_FACTOR=2;KF_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
endfunction()

# kf_discovered_tests_property(name property values...): sets a list property on every test of the program
# kf_add_test registered as name, through a script that ctest reads after the program's listing (which
# leaves their names in ${name}_TESTS; a program that is not built has none).
function(kf_discovered_tests_property name property)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_${property}.cmake)
    file(WRITE ${script} "if(${name}_TESTS)\n"
        "    set_tests_properties(\${${name}_TESTS} PROPERTIES ${property} \"${ARGN}\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# kf_test_locks(name locks...): every test of the program registered as name takes all these resource locks.
function(kf_test_locks name)
    kf_discovered_tests_property(${name} RESOURCE_LOCK ${ARGN})
endfunction()

# kf_record_test_labels(target labels...): files the program that runs tests of these labels under each
# label, for kf_add_label_targets. A test registered without kf_add_test calls it as well.
function(kf_record_test_labels target)
    foreach(label IN LISTS ARGN)
        set_property(GLOBAL APPEND PROPERTY KF_TEST_LABELS ${label})
        set_property(GLOBAL APPEND PROPERTY KF_TEST_PROGRAMS_${label} ${target})
    endforeach()
endfunction()

# kf_add_label_targets(): after every folder, one build target per test label, kf_tests_<label>, that builds
# the programs of that label's tests and, through their dependencies, every library, plug-in and helper
# program they load or start. The labels in KF_BUILD_LABELS are the whole default build: a sanitizer build
# builds what its tests run and nothing else (no benchmark, no tool that no test starts).
#
# A CI phase that runs a label under a sanitizer therefore needs no list of its own, for example:
#     cmake -S . -B build-tsan -DKF_SANITIZE=thread -DKF_BUILD_LABELS=tsan   # kobj, msg, ipc, com tests
#     cmake --build build-tsan                                               # builds kf_tests_tsan only
#     (cd build-tsan && ctest -L '^tsan$')
# where those tests are declared with kf_add_test(... LABEL unit tsan ...).
function(kf_add_label_targets)
    get_property(labels GLOBAL PROPERTY KF_TEST_LABELS)
    list(REMOVE_DUPLICATES labels)
    foreach(label IN LISTS KF_BUILD_LABELS)
        if(NOT label IN_LIST labels)
            message(FATAL_ERROR "KF_BUILD_LABELS names ${label}, but no test carries that label")
        endif()
    endforeach()
    foreach(label IN LISTS labels)
        get_property(programs GLOBAL PROPERTY KF_TEST_PROGRAMS_${label})
        set(all "")
        if(label IN_LIST KF_BUILD_LABELS)
            set(all ALL)
        endif()
        add_custom_target(kf_tests_${label} ${all})
        add_dependencies(kf_tests_${label} ${programs})
    endforeach()
endfunction()
