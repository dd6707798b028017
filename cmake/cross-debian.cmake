# What the cross toolchain files share: Debian's <triple>-gcc/g++ with their
# libraries in /usr/<triple>, and qemu-user running the programs (ctest and
# GoogleTest's test discovery go through CMAKE_CROSSCOMPILING_EMULATOR).
# COMPRESSION_CROSS_MULTIARCH names the Debian architecture's library
# directory, /usr/lib/<multiarch>, where the target's talloc is installed.
set(CMAKE_C_COMPILER ${COMPRESSION_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${COMPRESSION_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${COMPRESSION_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The cross C library must also be the one loaded: the loader's default path
# would otherwise find the target's Debian libc6 (installed beside talloc),
# which need not be the cross one's version.
set(CMAKE_CROSSCOMPILING_EMULATOR ${COMPRESSION_CROSS_QEMU} -L /usr/${COMPRESSION_CROSS_TRIPLE}
  -E LD_LIBRARY_PATH=/usr/${COMPRESSION_CROSS_TRIPLE}/lib)
