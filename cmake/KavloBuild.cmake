# Shared compile settings and the helpers every folder uses.

if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|aarch64|arm64")
  message(WARNING "Untested processor ${CMAKE_SYSTEM_PROCESSOR}")
endif()
include(TestBigEndian)
test_big_endian(KAVLO_BIG_ENDIAN)
if(KAVLO_BIG_ENDIAN)
  message(FATAL_ERROR "The record layouts assume a little-endian host")
endif()

add_library(kavlo_options INTERFACE)
target_compile_options(kavlo_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(KAVLO_WERROR)
  target_compile_options(kavlo_options INTERFACE -Werror)
endif()
if(KAVLO_SANITIZE)
  target_compile_options(kavlo_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kavlo_options INTERFACE -fsanitize=address,undefined)
endif()
if(KAVLO_FUZZ)
  target_compile_options(kavlo_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kavlo_options INTERFACE -fsanitize=address,undefined)
endif()
target_compile_definitions(kavlo_options INTERFACE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# kavlo_library(NAME SOURCES... [LIBS ...])
function(kavlo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC kavlo_options ${ARG_LIBS})
endfunction()

# The test support that every test executable of a kind shares, compiled once: one QApplication
# (widget tests) or one QCoreApplication (timers and queued calls without widgets) for the whole
# executable, as a gtest global environment. The objects go onto the link line themselves, so the
# linker cannot drop them the way it drops an unreferenced member of a static library. Add one to
# a test's SOURCES as ${KAVLO_GUI_TEST_APP} or ${KAVLO_CORE_TEST_APP}.
set(KAVLO_GUI_TEST_APP "$<TARGET_OBJECTS:kavlo_test_gui_app>")
set(KAVLO_CORE_TEST_APP "$<TARGET_OBJECTS:kavlo_test_core_app>")

# Tests that start programs which count their processes machine-wide (Kavlo3x) run under this
# wrapper: in a PID namespace of their own where the machine allows it, else skipped (exit 77).
set(KAVLO_PIDNS_RUN "${PROJECT_SOURCE_DIR}/testing/pidns-run")
set(KAVLO_MOUNTNS_RUN "${PROJECT_SOURCE_DIR}/testing/mountns-run")
# The exit code of a test run that skipped tests (testing/RunAllTests.h, testing/pidns-run): every
# test registration gives it as SKIP_RETURN_CODE, and links kavlo_test_main (or calls runAllTests()).
set(KAVLO_SKIP_RETURN_CODE 77)

# A folder's tests/ subfolder, left out of a build without tests (a packager's: no GoogleTest, no
# test support targets for tests/ to depend on).
macro(kavlo_tests_folder)
  if(KAVLO_TESTS AND NOT KAVLO_FUZZ)
    kavlo_test_subdirectory(tests)
  endif()
endmacro()

# Extra compile options for the tests' and benchmarks' own sources. The ci preset gives -O0: under
# the sanitizers -O1 doubles the compile time of test code (gtest's assertions), which is most of a
# cold build; the product code the tests run keeps the build type's optimisation.
set(KAVLO_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options for test and benchmark sources")
option(KAVLO_TEST_PCH "One precompiled header for the test executables" ON)

# add_subdirectory for a folder of tests or benchmarks: its targets get KAVLO_TEST_COMPILE_OPTIONS,
# the caller's own targets do not.
macro(kavlo_test_subdirectory dir)
  get_directory_property(_kavlo_saved_options COMPILE_OPTIONS)
  add_compile_options(${KAVLO_TEST_COMPILE_OPTIONS})
  add_subdirectory(${dir})
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_kavlo_saved_options}")
endmacro()

# kavlo_test(NAME SOURCES... LIBS... [LABELS ...] [ENV ...] [TIMEOUT s] [GL] [PIDNS] [MOUNTNS])
# One GoogleTest executable, registered with CTest under its labels. GL tests run under their own
# Xvfb on the xcb platform (the offscreen platform has no OpenGL), one at a time.
# PIDNS: the test starts Kavlo3x (or another program that counts its processes machine-wide, or
# waits for none of them to be left): it runs in a PID namespace of its own with its own /proc, so
# that a demo or a second checkout's tests on the same machine change nothing, and every process it
# leaves is killed with it. Where no namespace can be made (not root, no user namespaces) the test
# is skipped with the reason. PIDNS gives a mount namespace of its own as well; MOUNTNS gives only
# that, for tests that mount a tmpfs of their own (testing/PrivateNodes.h; where the machine gives
# none, those tests skip themselves).
function(kavlo_test name)
  if(NOT KAVLO_TESTS OR KAVLO_FUZZ)
    return()
  endif()
  # SPLIT: groups of the executable's tests (gtest filters), each run as an entry of its own, so
  # that a long executable does not run alone at the end on a machine with many cores.
  cmake_parse_arguments(ARG "GL;PIDNS;MOUNTNS" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;SPLIT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE kavlo_options ${ARG_LIBS} kavlo_test_main)
  if(KAVLO_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM kavlo_test_pch)
  endif()
  if("${KAVLO_GUI_TEST_APP}" IN_LIST ARG_SOURCES)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
  endif()
  if(NOT ARG_LABELS AND NOT ARG_GL)
    set(ARG_LABELS core)
  endif()
  # A guard against a hang of the whole executable, not a measure of its speed: a loaded two-core
  # machine runs the slow GL tests for minutes.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  set(wrapper)
  if(ARG_PIDNS)
    set(wrapper "${KAVLO_PIDNS_RUN}")
    list(APPEND ARG_LABELS pidns)
  elseif(ARG_MOUNTNS)
    set(wrapper "${KAVLO_MOUNTNS_RUN}")
  endif()
  if(ARG_GL)
    list(APPEND ARG_LABELS gl)
    add_test(NAME ${name} COMMAND ${wrapper} xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} RESOURCE_LOCK kavlo_display
      # libxkbcommon-x11 reads a server string with strndup past its end (harmless, but strict
      # string checks stop the test at the connection to the display). intercept_tls_get_addr=0:
      # this compiler's sanitizer takes some of glibc's thread-local blocks for an old layout and
      # the leak check's tracer can crash on them at exit (as in the ci preset's test environment).
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0;QT_QPA_PLATFORM=xcb;KAVLO_PROGRAM_DIR=${KAVLO_PROGRAM_DIR};KAVLO_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output/${name};${ARG_ENV}")
  elseif(ARG_SPLIT)
    set(entries)
    foreach(filter IN LISTS ARG_SPLIT)
      string(REGEX REPLACE "[^A-Za-z0-9]+" "_" part "${filter}")
      string(REGEX REPLACE "^_|_$" "" part "${part}")
      add_test(NAME ${name}.${part} COMMAND ${wrapper} $<TARGET_FILE:${name}> --gtest_filter=${filter})
      list(APPEND entries ${name}.${part})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${wrapper} $<TARGET_FILE:${name}>)
    set(entries ${name})
  endif()
  if(ARG_GL)
    set(entries ${name})
  else()
    set_tests_properties(${entries} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KAVLO_PROGRAM_DIR=${KAVLO_PROGRAM_DIR};${ARG_ENV}")
  endif()
  # 77: some of its tests did not run (testing/RunAllTests.h), or the wrapper could not make the
  # namespace; CTest lists the run as skipped and scripts/test-all names the reasons.
  set_tests_properties(${entries} PROPERTIES SKIP_RETURN_CODE ${KAVLO_SKIP_RETURN_CODE})
  # A fresh clone has no test times yet (CTest keeps them in Testing/Temporary/CTestCostData.txt):
  # the slow tests start first, so that none of them is left to run alone at the end.
  if("slow" IN_LIST ARG_LABELS)
    set_tests_properties(${entries} PROPERTIES COST 1000)
  endif()
endfunction()

# kavlo_fuzzer(NAME SOURCES... LIBS...)
function(kavlo_fuzzer name)
  if(NOT KAVLO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  target_link_libraries(${name} PRIVATE kavlo_options ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(kavlo_fuzzers ${name})
endfunction()

# kavlo_bench(NAME SOURCES... LIBS...)
function(kavlo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  target_link_libraries(${name} PRIVATE kavlo_options ${ARG_LIBS})
endfunction()
