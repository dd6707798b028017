# Cross build for s390x (64-bit, big-endian) with Debian's cross compiler;
# programs run under qemu-user. See scripts/cross-test.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(COMPRESSION_CROSS_TRIPLE s390x-linux-gnu)
set(COMPRESSION_CROSS_MULTIARCH s390x-linux-gnu)
set(COMPRESSION_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
