# How the project builds fast: a compiler cache, a fast linker, line tables only where asked, and (switched
# off by default) precompiled headers. None of this changes what the code does; each part can be switched
# off or on to compare.

# Compiler cache. ccache keeps its entries in the user's cache folder (~/.cache/ccache, or $CCACHE_DIR),
# so the next build on the same machine reuses them. Its base directory is the source tree: paths below it
# are hashed relative to the build folder, so a clean clone in another folder hits the same entries.
# A launcher given on the command line (-DCMAKE_CXX_COMPILER_LAUNCHER=...) is kept as it is.
option(KF_CCACHE "Compile through ccache when it is installed" ON)
find_program(KF_CCACHE_PROGRAM ccache)
if(KF_CCACHE AND KF_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    # pch_defines and time_macros let ccache cache compilations that use a precompiled header.
    set(launcher env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_SLOPPINESS=pch_defines,time_macros
        ${KF_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# Linker: mold, else lld, else the default. Linking the many test programs and plug-ins is a good part of a
# build; both are several times faster than ld.bfd.
option(KF_FAST_LINKER "Link with mold or lld when the compiler can use one" ON)
if(KF_FAST_LINKER)
    include(CheckCXXSourceCompiles)
    foreach(linker mold lld)
        set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=${linker})
        check_cxx_source_compiles("int main() { return 0; }" KF_LINKER_${linker})
        unset(CMAKE_REQUIRED_LINK_OPTIONS)
        if(KF_LINKER_${linker})
            add_link_options(-fuse-ld=${linker})
            break()
        endif()
    endforeach()
endif()

# Line tables only: a stack trace and a sanitizer report still name file, line and function; what is left
# out (types, variables) is what a debugger needs. CI builds use it; it makes compiling and linking cheaper.
option(KF_LINE_TABLES_ONLY "Compile with -g1 (line tables) instead of full debug information" OFF)
if(KF_LINE_TABLES_ONLY)
    add_compile_options(-g1)
endif()

# Precompiled headers: GoogleTest and the standard headers for every test program (one copy, built by
# kf_test_pch and reused by all of them) and Qt for the layers that include it. A precompiled header is used
# only by compilations with the same code-generation options, so the holder and every test program compile
# as position-independent code (-fPIC, which Qt's own options ask for anyway) rather than some as -fPIE.
# Off by default: it does not pay here (two test programs of 16 sources under the sanitizers: 213 s of
# processor time without it, 261 s with it, the header's loading costing more system time than the parsing
# it saves), and ccache does not find a compilation that used one again from another build folder.
option(KF_PCH "Precompile the heaviest headers (GoogleTest, Qt) once and reuse them" OFF)

# kf_test_build_speed(target): the precompiled test header of one test program.
function(kf_test_build_speed target)
    if(KF_PCH)
        if(NOT TARGET kf_test_pch)
            # The holder is a program like the tests, so that its header is built with their options.
            set(source ${CMAKE_BINARY_DIR}/kf_test_pch.cpp)
            file(WRITE ${source} "int main() { return 0; }\n")
            add_executable(kf_test_pch EXCLUDE_FROM_ALL ${source})
            kf_target_defaults(kf_test_pch)
            kf_test_code_generation(kf_test_pch)
            target_link_libraries(kf_test_pch PRIVATE GTest::gtest)
            target_precompile_headers(kf_test_pch PRIVATE ${KF_TEST_PCH_HEADERS})
        endif()
        kf_test_code_generation(${target})
        target_precompile_headers(${target} REUSE_FROM kf_test_pch)
    endif()
endfunction()

# kf_test_code_generation(target): the code-generation options every user of the shared test header shares.
function(kf_test_code_generation target)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIC)
endfunction()

# The headers nearly every test source includes, precompiled for all test programs.
set(KF_TEST_PCH_HEADERS <gtest/gtest.h> <string> <vector> <memory> <filesystem> <functional> <algorithm> <chrono>
    <map> <set> <optional> <thread> <mutex> <fstream> <sstream>)

# Qt's headers cost seconds per source as well. kf_precompile_qt_headers(), run after every folder, gives
# each library or program that links Qt Widgets or Qt D-Bus itself (the platform layers and their test
# support; component code never includes Qt) a precompiled header of the Qt headers those layers use most.
# Targets with fewer than three sources and test programs (they reuse kf_test_pch) are left as they are.
set(KF_QT_WIDGETS_PCH_HEADERS <QApplication> <QWidget> <QPainter> <QTimer> <QKeyEvent> <QMouseEvent> <QStyle>)
set(KF_QT_DBUS_PCH_HEADERS <QCoreApplication> <QDBusConnection> <QDBusMessage> <QDBusConnectionInterface>)

function(kf_precompile_qt_headers)
    if(NOT KF_PCH)
        return()
    endif()
    set(folders ${CMAKE_SOURCE_DIR})
    while(folders)
        list(POP_FRONT folders folder)
        get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
        list(APPEND folders ${subfolders})
        get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
            get_target_property(sources ${target} SOURCES)
            get_target_property(libraries ${target} LINK_LIBRARIES)
            list(LENGTH sources source_count)
            if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY" OR reused OR source_count LESS 3)
                continue()
            endif()
            if(Qt6::Widgets IN_LIST libraries)
                target_precompile_headers(${target} PRIVATE ${KF_QT_WIDGETS_PCH_HEADERS})
            elseif(Qt6::DBus IN_LIST libraries)
                target_precompile_headers(${target} PRIVATE ${KF_QT_DBUS_PCH_HEADERS})
            endif()
        endforeach()
    endwhile()
endfunction()

# Unity builds of the test programs: a test program's sources are compiled a few at a time as one source,
# so GoogleTest's and Qt's headers are read once per batch instead of once per file (the test programs are a
# third of the code but over half of the sanitizer build's compile time). Each batch includes its sources by a
# path relative to the batch file, so a clean clone in another folder builds byte-equal batches and the
# compiler cache still finds them. A source that cannot share a batch (a name clash between two files' own
# helpers) is listed in cmake/UnityApart.cmake and compiled alone. What the code does is unchanged.
# KF_UNITY does the same for every library, plug-in module and program of the system: many of them have a
# dozen or more sources that each read the same standard and Qt headers.
option(KF_UNITY_TESTS "Compile each test program's sources in batches" OFF)
option(KF_UNITY "Compile each library's, module's and program's sources in batches" OFF)
set(KF_UNITY_BATCH_SIZE 12 CACHE STRING "Sources per batch of a unity-built target")
include(${CMAKE_CURRENT_LIST_DIR}/UnityApart.cmake)

# kf_unity_sources(target sources_var): a test program's sources, batched when KF_UNITY_TESTS is on.
macro(kf_unity_sources target sources_var)
    if(KF_UNITY_TESTS)
        kf_batch_sources(${target} ${sources_var})
    endif()
endmacro()

# kf_unity_code(target sources_var): a library's, module's or program's sources, batched when KF_UNITY is on.
macro(kf_unity_code target sources_var)
    if(KF_UNITY)
        kf_batch_sources(${target} ${sources_var})
    endif()
endmacro()

# kf_batch_sources(target sources_var): replaces the C++ sources in sources_var by batch files.
function(kf_batch_sources target sources_var)
    set(kept)
    set(batched)
    foreach(source IN LISTS ${sources_var})
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        file(RELATIVE_PATH from_root ${CMAKE_SOURCE_DIR} ${path})
        # A source made during the build (its path is in the build tree) stays as it is.
        if(path MATCHES "\\.cpp$" AND EXISTS ${path} AND NOT from_root IN_LIST KF_UNITY_APART)
            list(APPEND batched ${path})
        else()
            list(APPEND kept ${source})
        endif()
    endforeach()
    list(LENGTH batched count)
    if(count LESS 2)
        return()
    endif()
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
    set(batches)
    set(index 0)
    set(content "")
    set(in_batch 0)
    foreach(path IN LISTS batched)
        file(RELATIVE_PATH relative ${folder} ${path})
        string(APPEND content "#include \"${relative}\"\n")
        math(EXPR in_batch "${in_batch} + 1")
        if(in_batch EQUAL KF_UNITY_BATCH_SIZE)
            file(CONFIGURE OUTPUT ${folder}/batch_${index}.cpp CONTENT "${content}" @ONLY)
            list(APPEND batches ${folder}/batch_${index}.cpp)
            math(EXPR index "${index} + 1")
            set(content "")
            set(in_batch 0)
        endif()
    endforeach()
    if(in_batch GREATER 0)
        file(CONFIGURE OUTPUT ${folder}/batch_${index}.cpp CONTENT "${content}" @ONLY)
        list(APPEND batches ${folder}/batch_${index}.cpp)
    endif()
    # A test fixture in an unnamed namespace is a base of the tests' classes; GCC warns about that when the
    # fixture comes from an included file, which in a batch every source is.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set_source_files_properties(${batches} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES COMPILE_OPTIONS
            -Wno-subobject-linkage)
    endif()
    set(${sources_var} ${kept} ${batches} PARENT_SCOPE)
endfunction()

# kf_pixel_code(targets...): targets whose work is loops over every pixel of a page. An unoptimised build
# (Debug, which the sanitizer builds are) calls an accessor, an iterator and an allocator function per
# pixel there, which made a deskew test of one A4 page take half a minute under AddressSanitizer; these
# targets therefore compile at -O1 in Debug builds. The sanitizers instrument optimised code the same way,
# and the compile costs little, as few sources are pixel code.
function(kf_pixel_code)
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        foreach(target IN LISTS ARGN)
            target_compile_options(${target} PRIVATE -O1)
        endforeach()
    endif()
endfunction()
