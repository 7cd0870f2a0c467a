# The Windows build on Debian: mingw-w64's compilers for 64-bit Windows (the
# posix thread model, which std::thread needs), every library linked in
# statically so that vadizod.exe needs no DLL beyond Windows' own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VADIZOD_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VADIZOD_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VADIZOD_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VADIZOD_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VADIZOD_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The programs are linked stripped (-s): the debug sections of a static
# C++ program are most of its size (8.8 MB against under 0.5 MB).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")
