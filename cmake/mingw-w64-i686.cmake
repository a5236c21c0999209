# Cross build for 32-bit Windows with Debian's mingw-w64 (posix threading model).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QEL_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

find_program(QEL_WINE NAMES wine)
if(QEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEL_WINE})
endif()
