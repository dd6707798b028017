#!/usr/bin/env bash
# The README's test command: installs what is needed, builds, and runs every
# test. In order: the native, Python, command-line tool and packaging suites;
# the native and tool suites again under AddressSanitizer and
# UndefinedBehaviorSanitizer; the native and Python suites with every run-time
# CPU dispatch fixed to its portable path; the native codec tests cross-built
# for s390x (big-endian) and i686 (32-bit), run under qemu-user; every fuzzer,
# side by side, FUZZ_SECONDS (default 20) each. Each build's output goes to a
# log in its build directory and is shown when the build fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

# A heading with the seconds spent so far.
step() { printf '\n== %s (at %ds)\n' "$*" "$SECONDS"; }

# build DIR [CMAKE OPTION...]: configures and builds DIR.
build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  echo "building in $dir (log: $dir/build.log)"
  if ! { cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
         cmake --build "$dir" -j"$jobs"; } >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    echo "test: build in $dir failed" >&2
    exit 1
  fi
}

# The last lines pytest printed for each Python test file: its counts, and
# the reason of any case it skipped.
python_summary() {
  awk '/^[0-9]+\/[0-9]+ Test: python\// { name = $3 }
       name && /^(SKIPPED|[0-9]+ (passed|failed|skipped|error)|no tests ran)/ { print "  " name ": " $0 }' \
    "$1/Testing/Temporary/LastTest.log"
}

step "packages"
bash "$root/scripts/install-deps.sh"

step "native, Python, tool and packaging tests"
build "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"
python_summary "$root/build"

step "native and tool tests under AddressSanitizer and UndefinedBehaviorSanitizer"
build "$root/build-sanitize" -DCOMPRESSION_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs" -L 'native|programs'

step "native and Python tests on the portable code paths only"
build "$root/build-portable" -DCOMPRESSION_FORCE_PORTABLE=ON
ctest --test-dir "$root/build-portable" --output-on-failure -j"$jobs" -L 'native|python'

step "native codec tests for s390x and i686 under qemu-user"
bash "$root/scripts/cross-test.sh" --no-install

step "fuzzers"
bash "$root/scripts/fuzz.sh" --no-install "${FUZZ_SECONDS:-20}"

step "all tests passed"
