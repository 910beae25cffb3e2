# toolchain-mingw64.cmake - cross-compiles the 64-bit Windows build with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64). The C and C++ runtimes are linked statically, so that lzlift.exe and the
# library files run alone, with nothing beside them but the codec library.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DLZLIFT_BUILD_TESTS=OFF

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LZLIFT_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${LZLIFT_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER ${LZLIFT_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER ${LZLIFT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LZLIFT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static takes libgcc, libstdc++ and winpthread (when the compiler's thread model uses it) from their
# archives, for the programs and the DLLs alike.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
