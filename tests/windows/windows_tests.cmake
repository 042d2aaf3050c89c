# The engine and CLI tests of the Windows build, run under wine by CTest
# (CMAKE_CROSSCOMPILING_EMULATOR). Included from tests/CMakeLists.txt.
set(MOXSHIFT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built with the cross compiler")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${MOXSHIFT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(moxtest_support STATIC test_support.cpp fault_injection.cpp)
target_link_libraries(moxtest_support PUBLIC moxengine gtest PRIVATE moxshift_warnings)
target_include_directories(moxtest_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/engine/xxhash)

# Every test runs in the build's own wine prefix, made once by the first test;
# without Mono, Gecko and the menu builder (which writes into the home folder).
set(wine_environment
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d")
# The long sweeps sync after every step: in memory, where the machine has it.
if(EXISTS /dev/shm)
  string(APPEND wine_environment ";MOXTEST_TMPDIR=Z:/dev/shm")
endif()
if(MOXSHIFT_WINE)
  add_test(NAME windows_wineprefix COMMAND ${CMAKE_COMMAND} -E env ${wine_environment} ${MOXSHIFT_WINE} cmd /c exit)
  set_tests_properties(windows_wineprefix PROPERTIES FIXTURES_SETUP wineprefix TIMEOUT 300 LABELS windows)
endif()

function(moxshift_windows_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE moxtest_support gtest_main moxshift_warnings)
  add_test(NAME windows_${name} COMMAND ${name})
  set_tests_properties(windows_${name} PROPERTIES ENVIRONMENT "${wine_environment}" FIXTURES_REQUIRED wineprefix
                                                  TIMEOUT 900 LABELS windows)
endfunction()

moxshift_windows_test(crc32_first_use_test crc32_first_use_test.cpp)
moxshift_windows_test(engine_test crc32_test.cpp crc32_paths_test.cpp mox_format_test.cpp mox_operations_test.cpp)
moxshift_windows_test(write_faults_test write_faults_test.cpp)
moxshift_windows_test(repair_test repair_test.cpp)
moxshift_windows_test(windows_files_test windows/windows_files_test.cpp)
moxshift_windows_test(window_logic_test window_logic_test.cpp)
target_link_libraries(window_logic_test PRIVATE moxwindowlogic)

# moxshift-cli.exe against the Linux moxshift-cli: the same output for the same
# commands, and MOX files that cross between the systems both ways.
set(MOXSHIFT_LINUX_CLI "" CACHE FILEPATH "The Linux moxshift-cli to compare moxshift-cli.exe with")
find_package(Python3 COMPONENTS Interpreter)
if(MOXSHIFT_WINE AND MOXSHIFT_LINUX_CLI AND Python3_Interpreter_FOUND)
  foreach(group same-output cross)
    add_test(NAME windows_cli_${group}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/cli_windows.py ${group}
                     --cli $<TARGET_FILE:moxshift-cli> --linux-cli ${MOXSHIFT_LINUX_CLI} --wine ${MOXSHIFT_WINE})
    set_tests_properties(windows_cli_${group} PROPERTIES ENVIRONMENT "${wine_environment}" FIXTURES_REQUIRED wineprefix
                                                         SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS windows)
  endforeach()
endif()
