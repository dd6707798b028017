#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one
# for N seconds (first argument, default 20; 0 only replays the seeds) on a
# copy of its seed corpus in a temporary directory, so nothing is written into
# the repository. Exits non-zero on any crash, leak, timeout or sanitizer
# report; the failing run's directory (log and crash input) is then kept and
# named.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
# libFuzzer reads a total time of 0 as no limit.
if [ "$seconds" -gt 0 ]; then limit=-max_total_time="$seconds"; else limit=-runs=0; fi
build="$root/build-fuzz"

cc=clang-14 cxx=clang++-14
command -v "$cxx" >/dev/null || { cc=clang cxx=clang++; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lzx-fuzz.XXXXXX")
keep=0
trap '[ "$keep" = 1 ] || rm -rf "$work"' EXIT

# Only the codec and the fuzz targets: no tests, no Python module.
bash "$root/scripts/install-deps.sh" >/dev/null
if ! { CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
         -DCOMPRESSION_FUZZ=ON -DCOMPRESSION_TESTS=OFF -DCOMPRESSION_PYTHON=OFF &&
       cmake --build "$build" -j"$(nproc)"; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "fuzz: build failed" >&2
  exit 1
fi

# Recoverable UndefinedBehaviorSanitizer checks must stop the run too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}

failed=()
for dir in "$root"/fuzz/*/; do
  name=$(basename "$dir")
  [ -x "$build/fuzz/${name}_fuzz" ] || continue
  run="$work/$name"
  mkdir -p "$run/artifacts"
  cp -r "$dir/corpus" "$run/corpus"
  printf 'fuzz %-22s %ss ... ' "$name" "$seconds"
  status=0
  (cd "$run" && "$build/fuzz/${name}_fuzz" "$limit" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$run/artifacts/" corpus \
    >"$run/log" 2>&1) || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log")
  if [ "$status" -ne 0 ] || grep -qE 'runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer' "$run/log"; then
    echo "FAILED (exit $status)"
    tail -n 40 "$run/log"
    failed+=("$name")
  else
    echo "ok, ${runs:-?} runs"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  keep=1
  echo "fuzz: failures in ${failed[*]}; logs and crash inputs kept in $work" >&2
  exit 1
fi
echo "fuzz: all targets clean"
