# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threading model, so
# std::mutex and friends are available).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QEL_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Run the test programs of the cross build under Wine when CMake needs to. Debian's
# `wine` starts the 32-bit loader once wine32 is installed, so the 64-bit loader is
# named directly where it exists.
find_program(QEL_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(QEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEL_WINE})
endif()
