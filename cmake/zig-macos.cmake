# Cross-builds for macOS with Zig's compiler driver, one architecture per
# build tree (scripts/build-macos.sh makes both and joins them):
#
#   cmake -S . -B build-macos/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/zig-macos.cmake \
#         -DHARROWMINT_MACOS_ARCH=arm64 -DHARROWMINT_ZIG_WRAPPERS=<folder> \
#         -DHARROWMINT_MACOS_PREFIX=<folder>
#
# HARROWMINT_ZIG_WRAPPERS holds the small scripts that call `zig cc`, `zig
# c++`, `zig ar` and `zig ranlib` for one target each, named
# <arch>-cc, <arch>-c++, <arch>-ar and <arch>-ranlib, and x86_64-link;
# scripts/build-macos.sh writes them beside its Zig. Zig brings macOS's libc headers and a Mach-O
# linker, so no Apple SDK is needed for programs that use only libSystem.
# HARROWMINT_MACOS_PREFIX holds the libraries built for that architecture
# (libzstd with its lib/pkgconfig/libzstd.pc, GoogleTest); nothing of the
# build machine's own is used.
set(CMAKE_SYSTEM_NAME Darwin)
if(NOT HARROWMINT_MACOS_ARCH MATCHES "^(arm64|x86_64)$")
  message(FATAL_ERROR "HARROWMINT_MACOS_ARCH must be arm64 or x86_64, not \"${HARROWMINT_MACOS_ARCH}\"")
endif()
if(NOT IS_DIRECTORY "${HARROWMINT_ZIG_WRAPPERS}")
  message(FATAL_ERROR "HARROWMINT_ZIG_WRAPPERS must name the folder of the zig wrappers (scripts/build-macos.sh)")
endif()
# The compiler checks build projects of their own, which get these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HARROWMINT_MACOS_ARCH HARROWMINT_ZIG_WRAPPERS
     HARROWMINT_MACOS_PREFIX)
set(CMAKE_SYSTEM_PROCESSOR ${HARROWMINT_MACOS_ARCH})

set(CMAKE_C_COMPILER "${HARROWMINT_ZIG_WRAPPERS}/${HARROWMINT_MACOS_ARCH}-cc")
set(CMAKE_CXX_COMPILER "${HARROWMINT_ZIG_WRAPPERS}/${HARROWMINT_MACOS_ARCH}-c++")
# Each executable is stripped in its own link rule, by llvm-strip, which
# writes the linker's ad-hoc signature anew for the stripped file (its page
# hashes, the same flags): Zig's linker keeps the whole symbol table whatever
# -s or -Wl,-S says (about a quarter of the launcher), and a strip by anything
# that leaves the old signature in place would break it, and macOS runs no
# arm64 program with a broken signature. scripts/check_macho.py recomputes
# every page hash of the result.
find_program(HARROWMINT_LLVM_STRIP NAMES llvm-strip-14 REQUIRED)
set(harrowmint_link "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
# Zig signs x86_64 programs only through its own build command, which the
# x86_64-link wrapper calls for the executables.
if(HARROWMINT_MACOS_ARCH STREQUAL "x86_64" AND EXISTS "${HARROWMINT_ZIG_WRAPPERS}/x86_64-link")
  set(harrowmint_link
      "${HARROWMINT_ZIG_WRAPPERS}/x86_64-link <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
endif()
set(CMAKE_CXX_LINK_EXECUTABLE "${harrowmint_link} && ${HARROWMINT_LLVM_STRIP} <TARGET>")
set(CMAKE_AR "${HARROWMINT_ZIG_WRAPPERS}/${HARROWMINT_MACOS_ARCH}-ar" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${HARROWMINT_ZIG_WRAPPERS}/${HARROWMINT_MACOS_ARCH}-ranlib" CACHE FILEPATH "" FORCE)

# The wrappers' target names the oldest macOS to build for
# (aarch64-macos.11.0); a -mmacosx-version-min beside it would be overridden.
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
# No SDK: Zig's own headers and libSystem stubs stand in for it.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)

# Without debugging information, and unreferenced code left out.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-s -Wl,-dead_strip")

set(CMAKE_FIND_ROOT_PATH "${HARROWMINT_MACOS_PREFIX}")
set(ENV{PKG_CONFIG_LIBDIR} "${HARROWMINT_MACOS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Libraries, headers and packages of the target only (the folders named in
# CMAKE_FIND_ROOT_PATH), programs of the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
