#!/usr/bin/env bash
# Installs what is needed, builds the benchmark in Release into build-bench/,
# runs it over the shared corpus and prints one compact table: per file, the
# ratio (original / compressed) and the speed in MB/s of original data
# (1 MB = 1000000 bytes) of each codec, with libfwnt's decoders beside ours.
# Extra arguments go to the benchmark program, e.g.
#   scripts/bench.sh --benchmark_filter=alice --benchmark_min_time=2
# Exits non-zero when a row failed its round-trip check (rows skipped for a
# libfwnt limit are noted, not failures).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"

bash "$root/scripts/install-deps.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCOMPRESSION_BENCH=ON \
  -DCOMPRESSION_TESTS=OFF -DCOMPRESSION_PYTHON=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target lzxpress_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/lzx-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! "$build/bench/lzxpress_bench" --benchmark_out="$work/bench.json" \
  --benchmark_out_format=json "$@" >"$work/console.txt" 2>&1; then
  cat "$work/console.txt" >&2
  exit 1
fi

/usr/bin/python3 - "$work/bench.json" <<'PY'
import json
import sys

COLUMNS = (  # heading, row prefix
    ("plain c", "lzxpress/plain_compress"),
    ("plain d", "lzxpress/plain_decompress"),
    ("fwnt pd", "libfwnt/plain_decompress"),
    ("huff c", "lzxpress/huffman_compress"),
    ("huff d", "lzxpress/huffman_decompress"),
    ("fwnt hd", "libfwnt/huffman_decompress"),
)
report = json.load(open(sys.argv[1]))
runs = report["benchmarks"]
# With --benchmark_repetitions, show the medians.
if any(r.get("aggregate_name") == "median" for r in runs):
    runs = [r for r in runs if r.get("aggregate_name") == "median"]
    runs = [dict(r, name=r["run_name"]) for r in runs]

SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
cells, files, notes, failed = {}, [], [], False
for r in runs:
    prefix, _, name = r["name"].rpartition("/")
    if name not in files:
        files.append(name)
    if r.get("error_occurred"):
        message = r.get("error_message", "")
        skipped = message.startswith("skipped:")
        failed |= not skipped
        cells[prefix, name] = ("skip" if skipped else "FAIL", None, None, None)
        notes.append(f"{r['name']}: {message}")
        continue
    seconds = r["cpu_time"] * SCALE[r["time_unit"]]
    size = round(r["bytes_per_second"] * seconds)
    cells[prefix, name] = (f"{r['bytes_per_second'] / 1e6:.0f}", size, seconds, r.get("ratio"))


def show_ratio(r):
    return f"{r:.2f}" if r < 1000 else f"{r:.0f}"


def ratio_of(prefix, name):
    cell = cells.get((prefix, name))
    return show_ratio(cell[3]) if cell and cell[3] else "-"


print(f"{'file':<16}{'bytes':>10}{'plain':>8}{'huff':>8}" + "".join(f"{h:>9}" for h, _ in COLUMNS))
print(f"{'':<16}{'':>10}{'ratio':>8}{'ratio':>8}" + f"{'MB/s':>9}" * len(COLUMNS))
totals = {p: [0, 0.0] for _, p in COLUMNS}
packed = {"lzxpress/plain_compress": 0.0, "lzxpress/huffman_compress": 0.0}
total_size = 0
for name in files:
    size = next((c[1] for (p, n), c in cells.items() if n == name and c[1]), 0)
    total_size += size
    row = f"{name:<16}{size:>10}{ratio_of('lzxpress/plain_compress', name):>8}"
    row += f"{ratio_of('lzxpress/huffman_compress', name):>8}"
    for _, prefix in COLUMNS:
        cell = cells.get((prefix, name), ("-", None, None, None))
        row += f"{cell[0]:>9}"
        if cell[1]:
            totals[prefix][0] += cell[1]
            totals[prefix][1] += cell[2]
            if prefix in packed and cell[3]:
                packed[prefix] += cell[1] / cell[3]
    print(row)

def total_ratio(prefix):
    done = totals[prefix][0]
    return show_ratio(done / packed[prefix]) if packed[prefix] else "-"

row = f"{'all files':<16}{total_size:>10}{total_ratio('lzxpress/plain_compress'):>8}"
row += f"{total_ratio('lzxpress/huffman_compress'):>8}"
for _, prefix in COLUMNS:
    done, seconds = totals[prefix]
    row += f"{done / seconds / 1e6:>9.0f}" if seconds else f"{'-':>9}"
print(row)
print("c: compress, d: decompress, with this library; fwnt: libfwnt decoding our streams;")
print("all files: total bytes / total time of the rows measured")
for note in notes:
    print(note)
sys.exit(1 if failed else 0)
PY
