# Cross build for i686 (32-bit, little-endian) with Debian's cross compiler;
# programs run under qemu-user. See scripts/cross-test.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(COMPRESSION_CROSS_TRIPLE i686-linux-gnu)
set(COMPRESSION_CROSS_MULTIARCH i386-linux-gnu)
set(COMPRESSION_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
