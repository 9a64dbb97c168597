# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix
# thread model, which gives std::thread), linked statically so that the
# program needs no DLL beyond Windows' own.  tools/build-windows.sh uses it:
#
#   cmake -S . -B build/windows/program \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DTILEWRIGHT_WINDOWS_PREFIX=build/windows/prefix
#
# TILEWRIGHT_WINDOWS_PREFIX is where the libraries built for Windows
# (ISA-L, libdeflate, GoogleTest) are installed; zlib comes from libz-mingw-w64-dev.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TILEWRIGHT_WINDOWS_PREFIX)
if(TILEWRIGHT_WINDOWS_PREFIX)
  get_filename_component(TILEWRIGHT_WINDOWS_PREFIX "${TILEWRIGHT_WINDOWS_PREFIX}" ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TILEWRIGHT_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${TILEWRIGHT_WINDOWS_PREFIX}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# pkg-config's --static: the libraries a static library needs in turn.
set(PKG_CONFIG_ARGN --static)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The tests (and ctest) run the programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
