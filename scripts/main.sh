#!/usr/bin/env bash
# Installs what the library and the tool need (install-deps.sh --minimal: no
# test, benchmark or cross toolchain), builds the lzxpress tool into
# build-tool/ (without the tests) and runs it as a user would:
# decodes the Windows prefetch files and checks them against their recorded
# digests, then compresses and decompresses files in each of the tool's formats
# (MAM container, raw LZ77+Huffman, raw plain and raw LZNT1) and checks every
# round trip.
# Prints sizes, ratios and speeds: MB/s of original data (1 MB = 1000000 bytes)
# over the codec call, as the tool's -v line reports it. Arguments name the
# files; by default the project's own sources, scripts and documents.
# Exits non-zero when a digest or a round trip does not match.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/scripts/install-deps.sh" --minimal
# A build tree of its own: build/ is the test command's, configured with the
# tests, which need the packages left out here.
build="$root/build-tool"
mkdir -p "$build"
# The build's output is kept in build.log and shown only when it fails.
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOMPRESSION_TESTS=OFF &&
       cmake --build "$build" -j"$(nproc)" --target lzxpress_tool; } \
     >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi
tool="$build/programs/lzxpress"
prefetch="${COMPRESSION_SHARED_DIR:-$root/../shared}/data/windows-prefetch"

work=$(mktemp -d "${TMPDIR:-/tmp}/lzx-main.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# "in out ratio ms MB/s" from the tool's -v line in file $1.
figures() {
  sed -nE 's/^.*: ([0-9]+) -> ([0-9]+) bytes \(ratio ([^)]*)\) in ([0-9.]+) ms, ([^ ]+) MB\/s => .*$/\1 \2 \3 \4 \5/p' "$1"
}

echo "== Windows prefetch files: decoded with lzxpress -d -c, checked against their sha256"
if [ -f "$prefetch/README.md" ]; then
  printf '%-44s %10s %10s %7s %8s  %s\n' file bytes decoded ratio "d MB/s" sha256
  for path in "$prefetch"/*.pf; do
    name=$(basename "$path")
    expected=$(awk -F' *[|] *' -v n="$name" '$2 == n { print $5 }' "$prefetch/README.md")
    actual=$("$tool" -v -d -c "$path" 2>"$work/log" | sha256sum | cut -d' ' -f1)
    read -r packed size ratio _ speed < <(figures "$work/log") || true
    verdict=ok
    if [ -z "$expected" ] || [ "$actual" != "$expected" ]; then
      verdict="FAILED (got $actual, expected ${expected:-none recorded})"
      failures=$((failures + 1))
      cat "$work/log" >&2
    fi
    printf '%-44s %10s %10s %7s %8s  %s\n' "$name" "${packed:--}" "${size:--}" "${ratio:--}" \
      "${speed:--}" "$verdict"
  done
else
  echo "skipped: no prefetch files in $prefetch"
fi
echo

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  files=("$root/README.md" "$root/CMakeLists.txt")
  while IFS= read -r f; do files+=("$f"); done < <(
    cd "$root" && find lib host programs scripts tests fuzz bench -type f \
      \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.py' -o -name '*.sh' \
      -o -name '*.md' -o -name '*.txt' -o -name '*.map' \) -not -path '*/__pycache__/*' |
      LC_ALL=C sort | sed "s|^|$root/|")
fi

echo "== Round trips: lzxpress -c --format F, then lzxpress -d -c (raw formats given --size)"
: >"$work/records"
for path in "${files[@]}"; do
  if [ ! -f "$path" ] || [ ! -r "$path" ]; then
    echo "FAILED: cannot read $path" >&2
    failures=$((failures + 1))
    continue
  fi
  size=$(stat -c %s "$path")
  record="${path#"$root"/}	$size"
  for format in mam huffman plain lznt1; do
    size_args=()
    [ "$format" = mam ] || size_args=(--size "$size")
    if "$tool" -v -c --format "$format" "$path" >"$work/packed" 2>"$work/c.log" &&
      "$tool" -v -d -c --format "$format" "${size_args[@]}" "$work/packed" >"$work/back" \
        2>"$work/d.log" &&
      cmp -s "$path" "$work/back"; then
      read -r _ packed _ c_ms _ < <(figures "$work/c.log")
      read -r _ _ _ d_ms _ < <(figures "$work/d.log")
      record+="	$packed	$c_ms	$d_ms"
    else
      echo "FAILED: $format round trip of $path" >&2
      cat "$work/c.log" "$work/d.log" >&2 2>/dev/null || true
      failures=$((failures + 1))
      record+="	FAILED	-	-"
    fi
  done
  printf '%b\n' "$record" >>"$work/records"
done

# One row per file: for each format the stream size, the ratio and both speeds;
# then the sums over all files.
awk -F'\t' '
  function speed(bytes, ms) { return ms > 0 ? sprintf("%.1f", bytes / ms / 1000) : "-" }
  function ratio(bytes, packed) { return packed > 0 ? sprintf("%.2f", bytes / packed) : "-" }
  function cells(bytes, packed, c_ms, d_ms) {
    if (packed == "FAILED") return sprintf("  %10s %6s %8s %8s", "FAILED", "-", "-", "-")
    return sprintf("  %10s %6s %8s %8s", packed, ratio(bytes, packed), speed(bytes, c_ms),
                   speed(bytes, d_ms))
  }
  { rows[NR] = $0; if (length($1) > width) width = length($1) }
  END {
    if (width < 20) width = 20
    line = sprintf("%-" width "s %10s", "file", "bytes")
    split("mam huffman plain lznt1", names, " ")
    for (f = 1; f <= 4; f++)
      line = line sprintf("  %10s %6s %8s %8s", names[f], "ratio", "c MB/s", "d MB/s")
    print line
    for (r = 1; r <= NR; r++) {
      split(rows[r], v, "\t")
      line = sprintf("%-" width "s %10s", v[1], v[2])
      total += v[2]
      for (f = 0; f < 4; f++) {
        line = line cells(v[2], v[3 + 3 * f], v[4 + 3 * f], v[5 + 3 * f])
        if (v[3 + 3 * f] != "FAILED") {
          bytes[f] += v[2]; packed[f] += v[3 + 3 * f]
          c_ms[f] += v[4 + 3 * f]; d_ms[f] += v[5 + 3 * f]
        }
      }
      print line
    }
    line = sprintf("%-" width "s %10s", "total (" NR " files)", total)
    for (f = 0; f < 4; f++) line = line cells(bytes[f], packed[f], c_ms[f], d_ms[f])
    print line
  }' "$work/records"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
