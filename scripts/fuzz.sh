#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs all of
# them at once, each for SECONDS (default 20; 0 only replays the seeds). The
# cores are shared out: each target gets nproc / targets worker processes
# (libFuzzer's -fork), at least one. Every run works on a copy of its seed
# corpus in a temporary directory, so nothing is written into the repository;
# with --merge, the entries a clean run found that add coverage are minimised
# into the seeds (fuzz/<target>/corpus/, named by their SHA-1), to be
# committed by hand. Exits non-zero on any crash, leak, timeout or sanitizer
# report; the failing run's directory (log and crash input) is then kept and
# named.
#
#   bash scripts/fuzz.sh [--no-install] [--merge] [SECONDS]
#
# --no-install skips scripts/install-deps.sh, for callers that ran it already.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"

install=1 merge=0 seconds=20
for arg in "$@"; do
  case "$arg" in
    --no-install) install=0 ;;
    --merge) merge=1 ;;
    *[!0-9]* | '') echo "usage: fuzz.sh [--no-install] [--merge] [SECONDS]" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done

cc=clang-14 cxx=clang++-14
command -v "$cxx" >/dev/null || { cc=clang cxx=clang++; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lzx-fuzz.XXXXXX")
keep=0
trap '[ "$keep" = 1 ] || rm -rf "$work"' EXIT

[ "$install" = 0 ] || bash "$root/scripts/install-deps.sh"

# Only the codec, the test-side library and the fuzz targets. The build's
# output is kept in a log and shown when it fails.
echo "fuzz: building the targets in $build"
if ! { CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
         -DCOMPRESSION_FUZZ=ON -DCOMPRESSION_TESTS=OFF -DCOMPRESSION_PYTHON=OFF &&
       cmake --build "$build" -j"$(nproc)"; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "fuzz: build failed" >&2
  exit 1
fi

targets=()
for dir in "$root"/fuzz/*/; do
  name=$(basename "$dir")
  [ -x "$build/fuzz/${name}_fuzz" ] && targets+=("$name")
done
workers=$(($(nproc) / ${#targets[@]}))
[ "$workers" -ge 1 ] || workers=1

# libFuzzer reads a total time of 0 as no limit.
if [ "$seconds" -gt 0 ]; then
  limit=(-max_total_time="$seconds")
  [ "$workers" -eq 1 ] || limit+=(-fork="$workers")
else
  limit=(-runs=0)
fi

# Recoverable UndefinedBehaviorSanitizer checks must stop the run too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}

echo "fuzz: ${#targets[@]} targets side by side, ${seconds}s each, $workers worker(s) each"
declare -A pids
for name in "${targets[@]}"; do
  run="$work/$name"
  mkdir -p "$run/artifacts"
  cp -r "$root/fuzz/$name/corpus" "$run/corpus"
  (cd "$run" && exec "$build/fuzz/${name}_fuzz" "${limit[@]}" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$run/artifacts/" corpus >"$run/log" 2>&1) &
  pids[$name]=$!
done

failed=()
for name in "${targets[@]}"; do
  run="$work/$name"
  status=0
  wait "${pids[$name]}" || status=$?
  # Executed inputs: the final statistics of a single process, or the last
  # progress line of a -fork run.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' "$run/log" | tail -n 1)
  if [ "$status" -ne 0 ] ||
    grep -qE 'runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer' "$run/log"; then
    printf 'fuzz %-22s FAILED (exit %s)\n' "$name" "$status"
    tail -n 40 "$run/log"
    failed+=("$name")
  else
    printf 'fuzz %-22s ok, %s runs\n' "$name" "${runs:-?}"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  keep=1
  echo "fuzz: failures in ${failed[*]}; logs and crash inputs kept in $work" >&2
  exit 1
fi

if [ "$merge" = 1 ]; then
  for name in "${targets[@]}"; do
    before=$(find "$root/fuzz/$name/corpus" -type f | wc -l)
    "$build/fuzz/${name}_fuzz" -merge=1 "$root/fuzz/$name/corpus" "$work/$name/corpus" \
      >"$work/$name/merge.log" 2>&1 || { cat "$work/$name/merge.log" >&2; exit 1; }
    after=$(find "$root/fuzz/$name/corpus" -type f | wc -l)
    echo "fuzz: $name seeds $before -> $after"
  done
fi
echo "fuzz: all targets clean"
