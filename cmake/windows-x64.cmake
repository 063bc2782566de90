# Toolchain for the 64-bit Windows build: Debian's MinGW-w64 (posix threads) cross compilers, the
# libraries found only in MinGW's own folder and in the prefix of cross-built dependencies that
# `./dev windows` makes (KELVANE_WINDOWS_PREFIX), the programs (moc, rcc, python3) of this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KELVANE_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KELVANE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVANE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVANE_MINGW_HOST}-windres)

if(NOT KELVANE_WINDOWS_PREFIX AND DEFINED ENV{KELVANE_WINDOWS_PREFIX})
  set(KELVANE_WINDOWS_PREFIX "$ENV{KELVANE_WINDOWS_PREFIX}")
endif()
if(NOT KELVANE_WINDOWS_PREFIX)
  message(FATAL_ERROR "KELVANE_WINDOWS_PREFIX: the folder of the cross-built dependencies (./dev windows makes it)")
endif()
set(KELVANE_WINDOWS_PREFIX "${KELVANE_WINDOWS_PREFIX}" CACHE PATH "Cross-built Windows dependencies")
# try_compile projects see only the cache variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVANE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVANE_MINGW_HOST} "${KELVANE_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files and MinGW's (zlib), never this machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    "${KELVANE_WINDOWS_PREFIX}/lib/pkgconfig:${KELVANE_WINDOWS_PREFIX}/share/pkgconfig:/usr/${KELVANE_MINGW_HOST}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Qt's moc, rcc and uic are the Linux build's own, of the same Qt version.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
