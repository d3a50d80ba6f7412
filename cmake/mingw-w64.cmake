# SPDX-License-Identifier: Apache-2.0
# Toolchain for the Windows build: cross-compiles for x86_64-w64-mingw32 (POSIX thread model,
# for std::thread) and finds the libraries that scripts/windows/deps built into its cache.
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64.cmake -DORV_WINDOWS_DEPS=<prefix>
# The libraries keep the names they have on Linux (PkgConfig::CURL, Boost::headers,
# OpenSSL::SSL, GTest::gtest, ...), and everything links statically: the programs need no DLL
# beside them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORV_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ORV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORV_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ORV_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORV_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# The prefix comes from the command line or the environment; try_compile projects see it
# through the environment, which they inherit.
if(ORV_WINDOWS_DEPS)
  set(ENV{ORV_WINDOWS_DEPS} "${ORV_WINDOWS_DEPS}")
else()
  set(ORV_WINDOWS_DEPS "$ENV{ORV_WINDOWS_DEPS}")
endif()
if(NOT ORV_WINDOWS_DEPS OR NOT EXISTS "${ORV_WINDOWS_DEPS}/lib")
  message(FATAL_ERROR "ORV_WINDOWS_DEPS must name the prefix that scripts/windows/deps prints")
endif()

# Headers and libraries come from the MinGW runtime and the prefix only, never from the
# host's /usr/include or /usr/lib; programs run at build time are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${ORV_MINGW_TRIPLET} "${ORV_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${ORV_WINDOWS_DEPS}")

# pkg-config reads the prefix's .pc files alone (they list the static dependencies too).
set(ENV{PKG_CONFIG_LIBDIR} "${ORV_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# FindOpenSSL: the static libraries of the prefix (it adds ws2_32 and crypt32 itself).
set(OPENSSL_ROOT_DIR "${ORV_WINDOWS_DEPS}")
set(OPENSSL_USE_STATIC_LIBS TRUE)

# libstdc++, libgcc and winpthread linked in as well.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Programs built here (unit tests, gtest_discover_tests) run under Wine.
get_filename_component(_orv_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_orv_source_root}/scripts/windows/wine-run")
