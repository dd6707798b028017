#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the native and Python
# suites, then the native suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the suites with the portable code paths only,
# the native suite cross-built for s390x and i686, then a short run of each
# fuzzer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOMPRESSION_SANITIZE=ON
cmake --build "$root/build-sanitize" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs" -L native

# The native and Python suites with every run-time CPU dispatch fixed to its
# portable path: both paths must give the same results.
cmake -S "$root" -B "$root/build-portable" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCOMPRESSION_FORCE_PORTABLE=ON
cmake --build "$root/build-portable" -j"$jobs"
ctest --test-dir "$root/build-portable" --output-on-failure -j"$jobs"

# The native codec tests built for s390x (big-endian) and i686 (32-bit), run
# under qemu-user.
bash "$root/scripts/cross-test.sh"

if [ -x "$root/scripts/fuzz.sh" ]; then
  bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}"
fi
