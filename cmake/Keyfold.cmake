# Build conventions shared by every target of the project.

# Programs and plug-in modules are staged in the layout of an installation, so that code looking
# "beside its module" for data finds share/keyfold4 in the build tree as it would when installed.
set(KF_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
set(KF_STAGE_LIBDIR ${KF_STAGE_DIR}/lib/keyfold4)
set(KF_STAGE_DATADIR ${KF_STAGE_DIR}/share/keyfold4)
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
# Plug-in modules and layers are linked without -z defs under a sanitizer: the runtime lives in the program.

# kf_target_defaults(target): warnings as errors and the project's include root.
function(kf_target_defaults target)
    target_compile_options(${target} PRIVATE ${KF_WARNINGS})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        return()
    endif()
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# kf_add_library(name SOURCES...): a static layer or component library.
function(kf_add_library name)
    add_library(${name} STATIC ${ARGN})
    kf_target_defaults(${name})
endfunction()

# kf_add_layer(name SOURCES...): a platform layer. It is a shared library staged beside the programs, so
# that a process holds one copy of the layer's state (last error, handle tables, loaded modules, message
# queues, the activator) however many plug-in modules use it; modules load RTLD_LOCAL and keep private
# copies only of what they link statically.
function(kf_add_layer name)
    add_library(${name} SHARED ${ARGN})
    kf_target_defaults(${name})
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KF_STAGE_LIBDIR} INSTALL_RPATH "$ORIGIN")
    if(NOT KF_SANITIZE)
        target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
endfunction()

# kf_add_program(name SOURCES...): a deliverable program, staged in lib/keyfold4.
function(kf_add_program name)
    add_executable(${name} ${ARGN})
    kf_target_defaults(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KF_STAGE_LIBDIR})
endfunction()

# kf_add_module(name SOURCES...): a plug-in module loaded through the class table.
# Only the entry points are exported; every helper stays private to the module.
function(kf_add_module name)
    add_library(${name} MODULE ${ARGN})
    kf_target_defaults(${name})
    set_target_properties(${name} PROPERTIES
        PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${KF_STAGE_LIBDIR}
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    if(NOT KF_SANITIZE)
        target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
endfunction()

# kf_add_test(name LABEL label SOURCES... [LIBS ...]): a GoogleTest program registered with ctest.
function(kf_add_test name)
    cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    add_executable(${name} ${T_SOURCES})
    kf_target_defaults(${name})
    # A test program that defines its own main keeps it; the others get kf_test_main, which runs the
    # whole process below a temporary KEYFOLD_ROOT and HOME.
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest kf_test_main)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "KF_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data" ${T_PROPERTIES})
endfunction()
