# CMake toolchain file: Windows x86_64 programs linked with Debian's mingw-w64 (POSIX threads)
# against a Qt-for-Windows prefix (tools/build-windows.sh, tools/build-windows-toolchain.sh).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DSETUP_WIN_PREFIX=/path/winqt
#
# SETUP_WIN_PREFIX (or the environment variable of the same name) is the prefix's folder: the
# one that holds bin/, include/, lib/ and plugins/.
if(NOT SETUP_WIN_PREFIX AND DEFINED ENV{SETUP_WIN_PREFIX})
  set(SETUP_WIN_PREFIX "$ENV{SETUP_WIN_PREFIX}")
endif()
if(NOT SETUP_WIN_PREFIX OR NOT EXISTS "${SETUP_WIN_PREFIX}/lib/cmake/Qt5")
  message(FATAL_ERROR "mingw-w64.cmake: SETUP_WIN_PREFIX must name a Qt-for-Windows prefix "
                      "(a folder with lib/cmake/Qt5), not \"${SETUP_WIN_PREFIX}\"")
endif()
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SETUP_WIN_PREFIX)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SETUP_WIN_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${SETUP_WIN_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SETUP_WIN_HOST}-g++-posix)
set(CMAKE_RC_COMPILER  ${SETUP_WIN_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH "${SETUP_WIN_PREFIX}" /usr/${SETUP_WIN_HOST})
set(CMAKE_PREFIX_PATH "${SETUP_WIN_PREFIX}")
# Libraries, headers and CMake packages come from the prefix only; programs never do: Qt's
# moc, rcc and uic in the prefix's bin/ are programs of this (Linux) machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# OpenSSL in the prefix, found by FindOpenSSL.
set(OPENSSL_ROOT_DIR "${SETUP_WIN_PREFIX}")
