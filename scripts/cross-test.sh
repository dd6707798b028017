#!/usr/bin/env bash
# Builds the native codec tests for s390x (64-bit, big-endian) and i686
# (32-bit) with Debian's cross compilers into build-cross-<target>/ and runs
# them under qemu-user. The libfwnt interoperability tests are native only.
#
#   scripts/cross-test.sh [--no-install] [s390x] [i686]    (default: both)
#
# --no-install  skip the package step (scripts/test.sh has run it already)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
install=1
if [ "${1:-}" = --no-install ]; then
  install=0
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(s390x i686)

[ "$install" -eq 0 ] || bash "$root/scripts/install-deps.sh"

for target in "${targets[@]}"; do
  build="$root/build-cross-$target"
  echo "cross-test: $target"
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$target.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOMPRESSION_PYTHON=OFF >/dev/null
  cmake --build "$build" -j"$jobs"
  ctest --test-dir "$build" --output-on-failure -j"$jobs" -L native
done
