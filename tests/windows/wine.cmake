# SPDX-License-Identifier: MIT
# Every Windows test runs in the build's own wine prefix, made once by the first
# test; without Mono, Gecko and the menu builder (which writes into the home folder).
# Included from tests/CMakeLists.txt before any test is defined.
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
