# Cross build for 64-bit Windows with Debian's mingw-w64 compilers in the posix thread model
# (g++-mingw-w64-x86-64-posix): the plain x86_64-w64-mingw32-g++ is the win32 model, which has
# no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PIRAX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PIRAX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PIRAX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PIRAX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PIRAX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe needs no DLL beside it (libstdc++, libgcc, libwinpthread linked in).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
