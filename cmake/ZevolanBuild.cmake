# Shared build settings and helpers for every Zevolan target.

find_program(ZV_CCACHE ccache)
if(ZV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZV_CCACHE})
endif()

# Every test program links whole archives of the libraries; lld links them several times faster than the default
# linker, which counts in every build of the tests.
find_program(ZV_LLD ld.lld)
option(ZV_USE_LLD "Link with lld where it is installed" ON)
if(ZV_USE_LLD AND ZV_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_library(zv_warnings INTERFACE)
target_compile_options(zv_warnings INTERFACE -Wall -Wextra $<$<BOOL:${ZV_WERROR}>:-Werror>)

# Fuzz builds instrument every library for coverage; only the fuzz targets link libFuzzer's main.
if(ZV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZV_FUZZ needs clang: CC=clang CXX=clang++")
  endif()
  if(NOT ZV_SANITIZE)
    set(ZV_SANITIZE address,undefined)
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(ZV_SANITIZE)
  add_compile_options(-fsanitize=${ZV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${ZV_SANITIZE})
  # The address sanitizer's descriptors of every global bring some ten million load-time relocations into a
  # position-independent test program: a third of each start, and the tests start their programs by the thousand.
  # Executables at a fixed address carry none. (ThreadSanitizer's memory layout wants position-independent ones.)
  if(ZV_SANITIZE MATCHES "address" AND NOT ZV_FUZZ)
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  endif()
endif()

find_package(Threads REQUIRED)

# Libraries whose objects register classes with NClassFactory through static registrars.
# Executables link them whole, so that the linker keeps registrars nothing else references.
set_property(GLOBAL PROPERTY ZV_REGISTERING_LIBRARIES "")

# A third of a library file's compile went to parsing the standard library's headers, much the same ones in every
# file: the libraries and zvtool's commands reuse one precompiled header of them. A precompiled header serves only
# compiles made with the same code model and threading macros, so everything that reuses it compiles
# position-independent (as the Qt libraries must anyway) and with -pthread (as the GLib-based ones do). A file with
# an instruction set of its own sets SKIP_PRECOMPILE_HEADERS.
set(ZV_STD_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring> <deque>
  <functional> <limits> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
  <unordered_map> <utility> <vector>)
function(zv_std_pch_options target)
  target_compile_options(${target} PRIVATE -fPIC -pthread)
endfunction()
add_library(zv_std_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/std-pch.cpp)
target_link_libraries(zv_std_pch PRIVATE zv_warnings)
# GCC's only: clang's precompiled header holds the absolute path of the clone, so ccache would find no file compiled
# with it in another clone, and every CI run would compile the fuzz build again.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  zv_std_pch_options(zv_std_pch)
  target_precompile_headers(zv_std_pch PRIVATE ${ZV_STD_PCH_HEADERS})
endif()
function(zv_use_std_pch target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    zv_std_pch_options(${target})
    target_precompile_headers(${target} REUSE_FROM zv_std_pch)
  endif()
endfunction()

function(zv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE zv_warnings ${ARG_PRIVATE})
  zv_use_std_pch(${name})
  set_property(GLOBAL APPEND PROPERTY ZV_REGISTERING_LIBRARIES ${name})
endfunction()

# Links an executable against Zevolan libraries, whole-archive, so static registrations survive.
function(zv_link_executable target)
  target_link_libraries(${target} PRIVATE zv_warnings ${ARGN})
  get_property(registering GLOBAL PROPERTY ZV_REGISTERING_LIBRARIES)
  foreach(lib IN LISTS registering)
    set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_${lib} WHOLE_ARCHIVE)
  endforeach()
endfunction()
