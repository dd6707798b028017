#!/usr/bin/env bash
# Installs what is needed, builds the benchmark in Release into build-bench/,
# runs it over the shared corpus pinned to one core and prints two tables:
# per file and for the whole corpus, the speed in MB/s of original data
# (1 MB = 1000000 bytes) of each operation, ours beside the peers'; then the
# compressed-size ratios and the speed ratios of ours to the peers'; then, for
# the whole corpus, the compression levels beside the peers', the LZ77+Huffman
# codec on 4 KiB chunks (with the share of table building; those rows run 9
# repetitions of 0.5 s, bench/huffman_chunks_bench.cpp) and the SMB 3.1.1
# transform's rows (bench/smb2_table.py), each table with the compressed bytes
# of its compressor rows.
#
#   scripts/bench.sh [--cpu N] [--linear] [benchmark options]
#
# --cpu N    the core to run on (default 12)
# --linear   then also the linear-cost check (1 MiB against 64 MiB calls)
# --linear-only  the linear-cost check alone
# Other arguments go to the benchmark program after the defaults: 5
# repetitions of at least 0.2 s each, medians shown, the repetitions of all
# rows run in a random interleaved order (so that a change of load on a shared
# machine falls on ours and the peers' rows alike), e.g.
#   scripts/bench.sh --cpu 13 --benchmark_filter='/all$' --benchmark_repetitions=9
# Exits non-zero when a row failed its round-trip check (libfwnt rows skipped
# for a libfwnt limit are noted, not failures) or the linear-cost check fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"

cpu=12
linear=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cpu) cpu=$2; shift 2 ;;
    --cpu=*) cpu=${1#--cpu=}; shift ;;
    --linear) linear=1; shift ;;
    --linear-only) linear=2; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

bash "$root/scripts/install-deps.sh" >/dev/null
mkdir -p "$build"
# The build's output is kept in build.log and shown only when it fails.
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCOMPRESSION_BENCH=ON \
         -DCOMPRESSION_TESTS=OFF -DCOMPRESSION_PYTHON=OFF &&
       cmake --build "$build" -j"$(nproc)" --target lzxpress_bench lzxpress_linear; } \
     >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi

if [ "$linear" = 2 ]; then
  exec taskset -c "$cpu" "$build/bench/lzxpress_linear"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lzx-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
taskset -c "$cpu" "$build/bench/lzxpress_bench" --benchmark_repetitions=5 \
  --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json "${args[@]}" \
  >"$work/console.txt" 2>&1 || status=$?
if [ ! -s "$work/bench.json" ]; then
  cat "$work/console.txt" >&2
  exit 1
fi

/usr/bin/python3 - "$work/bench.json" "$cpu" <<'PY' || status=1
import json
import re
import sys

SPEEDS = (  # heading, row prefix
    ("pl c", "lzxpress/plain_compress"),
    ("pl d", "lzxpress/plain_decompress"),
    ("fw pd", "libfwnt/plain_decompress"),
    ("hf c", "lzxpress/huffman_compress"),
    ("hf d", "lzxpress/huffman_decompress"),
    ("fw hd", "libfwnt/huffman_decompress"),
    ("hf c64", "lzxpress/huffman_compress_64k"),
    ("hf dw", "lzxpress/huffman_decompress_wimlib"),
    ("wim c1", "wimlib/xpress_compress_fastest"),
    ("wim c", "wimlib/xpress_compress_default"),
    ("wim d", "wimlib/xpress_decompress"),
    ("lz4 c", "lz4/compress"),
    ("lz4 d", "lz4/decompress"),
    ("memcpy", "memcpy/copy"),
    ("nt c", "lzxpress/lznt1_compress"),
    ("nt d", "lzxpress/lznt1_decompress"),
    ("fw nd", "libfwnt/lznt1_decompress"),
)
SIZES = (  # heading, row prefix whose "ratio" counter is shown
    ("plain", "lzxpress/plain_compress"),
    ("huff", "lzxpress/huffman_compress"),
    ("huff64", "lzxpress/huffman_compress_64k"),
    ("wim c1", "wimlib/xpress_compress_fastest"),
    ("wim c", "wimlib/xpress_compress_default"),
    ("lz4", "lz4/compress"),
    ("lznt1", "lzxpress/lznt1_compress"),
)
TARGETS = (  # heading, ours, peer, target ratio of MB/s
    ("pl d/lz4 d", "lzxpress/plain_decompress", "lz4/decompress", 0.5),
    ("hf dw/wim d", "lzxpress/huffman_decompress_wimlib", "wimlib/xpress_decompress", 1.4),
    ("hf c64/wim c1", "lzxpress/huffman_compress_64k", "wimlib/xpress_compress_fastest", 1.0),
    ("pl c/lz4 c", "lzxpress/plain_compress", "lz4/compress", 0.4),
    ("nt d/fw nd", "lzxpress/lznt1_decompress", "libfwnt/lznt1_decompress", 4.0),
    ("nt d/lz4 d", "lzxpress/lznt1_decompress", "lz4/decompress", 0.5),
    ("nt c/lz4 c", "lzxpress/lznt1_compress", "lz4/compress", 0.5),
    ("nt c1/lz4 c", "lzxpress/lznt1_compress_level1", "lz4/compress", 0.6),
)

report = json.load(open(sys.argv[1]))
# The SMB2 transform's rows have a table of their own (bench/smb2_table.py).
runs = [r for r in report["benchmarks"] if not r["name"].startswith("smb2")]
# Medians of the repetitions; a row that failed reports its runs, not aggregates.
if any(r.get("aggregate_name") == "median" for r in runs):
    runs = [dict(r, name=r["run_name"]) for r in runs
            if r.get("aggregate_name") == "median" or r.get("error_occurred")]
# Rows with their own repetitions and time (huffchunks/*) carry them in their names.
runs = [dict(r, name=re.sub(r"(/min_time:[^/]*|/repeats:[0-9]+)+$", "", r["name"])) for r in runs]

cells, files, notes, failed = {}, {}, [], False
for r in runs:
    prefix, _, name = r["name"].rpartition("/")
    # Files in corpus order: rows are registered file by file within each
    # operation, whatever order they ran in.
    files[name] = min(files.get(name, r["family_index"]), r["family_index"])
    if (prefix, name) in cells:
        continue
    if r.get("error_occurred"):
        message = r.get("error_message", "")
        skipped = message.startswith("skipped:")
        failed |= not skipped
        cells[prefix, name] = None
        notes.append(f"{r['name']}: {message}")
        continue
    cells[prefix, name] = r
    if r.get("left_out"):
        notes.append(f"{r['name']}: {r['left_out']:.0f} chunks that wimlib did not write left out")
files = sorted((n for n in files if n != "all"), key=files.get) + ["all"]


def mbps(prefix, name):
    r = cells.get((prefix, name))
    return r["bytes_per_second"] / 1e6 if r else None


def size_of(name):
    return next((int(r["bytes"]) for (p, n), r in cells.items() if n == name and r), 0)


def show(value, width, digits=0):
    return f"{'-':>{width}}" if value is None else f"{value:>{width}.{digits}f}"


def packed_of(r):
    """The compressed size of a row's streams: its "packed" counter, or its
    uncompressed bytes over its ratio."""
    if not r or not r.get("ratio"):
        return None
    return r["packed"] if "packed" in r else round(r["bytes"] / r["ratio"])


print(f"MB/s, median of the repetitions, pinned to core {sys.argv[2]}")
print(f"{'file':<15}" + "".join(f"{h:>7}" for h, _ in SPEEDS))
for name in files:
    print(f"{name:<15}" + "".join(show(mbps(p, name), 7) for _, p in SPEEDS))
print("pl/hf: this library, plain/LZ77+Huffman, c compress, d decompress, whole files;")
print("hf c64: ours on 64 KiB chunks; hf dw: ours decoding wimlib's default-level chunks;")
print("fw: libfwnt decoding our streams; wim c1/c/d: wimlib's XPRESS at level 1 (its fastest)")
print("and 50 (its default) on 64 KiB chunks, its decoder on its default-level chunks;")
print("lz4: LZ4 default compressor and decoder, whole files; memcpy: copying the file.")
print("nt c/d: this library's LZNT1 default compressor and decoder, whole files;")
print("fw nd: libfwnt's LZNT1 decoder on those streams.")
print("all: every file in each iteration, total bytes / time of the pass.")
print()

print(f"{'file':<15}{'bytes':>9} |" + "".join(f"{h:>7}" for h, _ in SIZES) + " |"
      + "".join(f"{h:>14}" for h, *_ in TARGETS))
for name in files:
    row = f"{name:<15}{size_of(name):>9} |"
    for _, p in SIZES:
        r = cells.get((p, name))
        row += show(r.get("ratio") if r else None, 7, 2)
    row += " |"
    for _, ours, peer, _ in TARGETS:
        a, b = mbps(ours, name), mbps(peer, name)
        row += show(a / b if a and b else None, 14, 2)
    print(row)
row = f"{'target':<15}{'':>9} |{'':>{7 * len(SIZES)}} |"
print(row + "".join(f"{'>= ' + format(t, '.1f'):>14}" for *_, t in TARGETS))
print("left: uncompressed / compressed size; right: MB/s of ours / MB/s of the peer.")
print()
print("compressed bytes (the streams each compressor row writes):")
print(f"{'file':<15}{'bytes':>9} |" + "".join(f"{h:>10}" for h, _ in SIZES))
for name in files:
    row = f"{name:<15}{size_of(name):>9} |"
    for _, p in SIZES:
        row += show(packed_of(cells.get((p, name))), 10)
    print(row)
for heading, ours, peer, target in TARGETS:
    a, b = mbps(ours, "all"), mbps(peer, "all")
    if a and b:
        verdict = "met" if a / b >= target else "not met"
        print(f"  all files, {heading}: {a / b:.2f} (target {target}): {verdict}")

# The compressed bytes of a row over the whole corpus (the level tables use it).
def packed(prefix):
    return packed_of(cells.get((prefix, "all")))

# The plain compressor's levels (level 0 is lzxpress_compress), whole files,
# over the corpus, beside LZ4's default compressor.
if any(p.startswith("lzxpress/plain_compress_l") for p, _ in cells):
    print()
    print("plain levels, all files:")
    print(f"{'level':<7}{'c MB/s':>8}{'d MB/s':>8}{'bytes':>10}{'ratio':>7}{'c/lz4 c':>9}"
          f"{'d/lz4 d':>9}{'size/lz4':>9}{'size/l0':>9}")
    lz4_c, lz4_d, lz4_size = mbps("lz4/compress", "all"), mbps("lz4/decompress", "all"), packed("lz4/compress")
    base = packed("lzxpress/plain_compress")
    rows = [("0", "lzxpress/plain_compress", "lzxpress/plain_decompress")]
    rows += [(str(n), f"lzxpress/plain_compress_l{n}", f"lzxpress/plain_decompress_l{n}")
             for n in range(1, 10)]
    rows += [("lz4", "lz4/compress", "lz4/decompress")]
    level = {}
    for name, c, d in rows:
        size, cs, ds = packed(c), mbps(c, "all"), mbps(d, "all")
        level[name] = (cs, size)
        ratio = cells[c, "all"]["ratio"] if cells.get((c, "all")) else None
        print(f"{name:<7}" + show(cs, 8) + show(ds, 8) + show(size, 10) + show(ratio, 7, 3)
              + show(cs / lz4_c if cs and lz4_c else None, 9, 2)
              + show(ds / lz4_d if ds and lz4_d else None, 9, 2)
              + show(size / lz4_size if size and lz4_size else None, 9, 3)
              + show(size / base if size and base else None, 9, 3))
    print("bytes: compressed size; size/lz4, size/l0: of LZ4's, of level 0 (lzxpress_compress).")
    fast_speed, fast_size = level["1"]
    if fast_speed and lz4_c and fast_size and lz4_size:
        verdict = "met" if fast_speed / lz4_c >= 0.6 and fast_size <= lz4_size else "not met"
        print(f"  level 1: {fast_speed / lz4_c:.2f} of LZ4's speed (target 0.6), "
              f"{fast_size / lz4_size:.3f} of its size (target <= 1): {verdict}")
    strong_size = level["9"][1]
    if strong_size and base:
        verdict = "met" if strong_size <= 0.9 * base else "not met"
        print(f"  level 9: {1 - strong_size / base:.1%} smaller than level 0 (target >= 10%): {verdict}")

# The LZ77+Huffman compression levels (bench/huffman_levels_bench.cpp), whole
# corpus: MB/s and compressed / original size of each level and of wimlib's.
LEVEL_ROWS = (  # heading, row prefix without the level
    ("c64", "hufflevels/compress_64k"), ("c", "hufflevels/compress"),
    ("d64", "hufflevels/decompress_64k"), ("wim d64", "hufflevels/wimlib_decompress_64k"),
    ("d", "hufflevels/decompress"),
)
levels = [l for l in range(10) if cells.get((f"hufflevels/compress_64k/L{l}", "all"))]
if levels:
    def share(prefix):
        r = cells.get((prefix, "all"))
        return r["packed"] / r["bytes"] if r else None

    print()
    print("LZ77+Huffman levels, all files: MB/s and compressed / original size")
    print(f"{'level':<7}{'c64':>7}{'size64':>8}{'c':>7}{'size':>8}{'d64':>7}{'wim d64':>8}"
          f"{'d':>7}{'d64/wim':>8}{'bytes64':>10}{'bytes':>10}")
    for l in levels:
        m = [mbps(f"{p}/L{l}", "all") for _, p in LEVEL_ROWS]
        print(f"{l:<7}{show(m[0], 7)}{show(share(f'hufflevels/compress_64k/L{l}'), 8, 4)}"
              f"{show(m[1], 7)}{show(share(f'hufflevels/compress/L{l}'), 8, 4)}"
              f"{show(m[2], 7)}{show(m[3], 8)}{show(m[4], 7)}"
              f"{show(m[2] / m[3] if m[2] and m[3] else None, 8, 2)}"
              f"{show(packed(f'hufflevels/compress_64k/L{l}'), 10)}"
              f"{show(packed(f'hufflevels/compress/L{l}'), 10)}")
    for w in (1, 50, 100):
        prefix = f"hufflevels/wimlib_compress_64k/W{w}"
        print(f"{'wim ' + str(w):<7}{show(mbps(prefix, 'all'), 7)}{show(share(prefix), 8, 4)}"
              f"{'':>45}{show(packed(prefix), 10)}")
    print("c64/size64: 64 KiB chunks, one stream each; c/size: whole files; d64, d: our decoder")
    print("on those streams; wim d64: wimlib's decoder on our chunks; wim N: wimlib level N;")
    print("bytes64, bytes: the compressed bytes of the 64 KiB chunks and of the whole files.")

    def verdict(what, ok):
        print(f"  {what}: {'met' if ok else 'not met'}")

    def level_cells(l, w):
        ours = f"hufflevels/compress_64k/L{l}"
        peer = f"hufflevels/wimlib_compress_64k/W{w}"
        a, b = mbps(ours, "all"), mbps(peer, "all")
        return (a / b if a and b else None), share(ours), share(peer)

    speed, size, peer = level_cells(1, 1)
    if speed and peer:
        verdict(f"level 1 / wimlib 1: speed {speed:.2f} (>= 1.3), size {size:.5f} <= {peer:.5f}",
                speed >= 1.3 and size <= peer)
    middle = [l for l in levels if l and share(f"hufflevels/compress_64k/L{l}")
              <= (share("hufflevels/wimlib_compress_64k/W50") or 0)]
    if middle:
        speed, size, peer = level_cells(middle[0], 50)
        verdict(f"level {middle[0]} (fastest at wimlib 50's size or less) / wimlib 50: speed "
                f"{speed:.2f} (>= 1.5), size {size:.5f} <= {peer:.5f}", speed >= 1.5)
    speed, size, peer = level_cells(levels[-1], 100)
    if speed and peer:
        verdict(f"level {levels[-1]} / wimlib 100: speed {speed:.2f} (>= 1.0), size {size:.5f} "
                f"< {peer:.5f}", speed >= 1.0 and size < peer)
    # Only the levels whose chunks both decoders read in this run.
    decoded = [l for l in levels if mbps(f"hufflevels/decompress_64k/L{l}", "all")
               and mbps(f"hufflevels/wimlib_decompress_64k/L{l}", "all")]
    slower = [l for l in decoded if mbps(f"hufflevels/decompress_64k/L{l}", "all")
              < mbps(f"hufflevels/wimlib_decompress_64k/L{l}", "all")]
    if decoded:
        verdict("our decoder at least as fast as wimlib's on every level's chunks"
                + (f" (slower on levels {slower})" if slower else ""), not slower)

# LZ77+Huffman on 4 KiB chunks (bench/huffman_chunks_bench.cpp): decode
# speed beside wimlib's on its own chunks, and the shares of the decode time
# that table building takes, and what the host sort would add, which it no
# longer calls.
chunk_rows = (("c4", "huffchunks/compress_4k"), ("wim c4", "huffchunks/wimlib_compress_4k"),
              ("d4", "huffchunks/decompress_4k"), ("d4 wim", "huffchunks/decompress_wimlib_4k"),
              ("wim d4", "huffchunks/wimlib_decompress_4k"), ("tables", "huffchunks/tables_4k"),
              ("sort", "huffchunks/sort_4k"))
if any(mbps(p, "all") for _, p in chunk_rows):
    print()
    print("LZ77+Huffman on 4 KiB chunks, all files, MB/s of uncompressed bytes:")
    print("".join(f"{h:>9}" for h, _ in chunk_rows))
    print("".join(show(mbps(p, "all"), 9) for _, p in chunk_rows))
    print("".join(show(packed_of(cells.get((p, "all"))), 9) for _, p in chunk_rows[:5])
          + "  compressed bytes: ours, wimlib level 1, ours, wimlib level 50 (twice)")
    ours, peer = mbps("huffchunks/decompress_wimlib_4k", "all"), mbps("huffchunks/wimlib_decompress_4k", "all")
    tables, sort = mbps("huffchunks/tables_4k", "all"), mbps("huffchunks/sort_4k", "all")
    if ours and peer:
        ratio = ours / peer
        print(f"  d4 wim / wim d4: {ratio:.2f} (target 1.3): {'met' if ratio >= 1.3 else 'not met'}")
    if ours and tables and sort:
        print(f"  of our decode time on wimlib's 4 KiB chunks: table building {ours / tables:.0%}; "
              f"the host sort, which it no longer calls, would add {ours / sort:.0%}")

# LZNT1 levels, whole corpus: each level's compressor and our decoder on its streams.
print()
print(f"{'LZNT1 level':<12}{'c MB/s':>8}{'ratio':>7}{'d MB/s':>8}{'c/lz4 c':>9}{'d/lz4 d':>9}"
      f"{'bytes':>10}")
lz4c, lz4d = mbps("lz4/compress", "all"), mbps("lz4/decompress", "all")
for level in range(0, 10):
    c = "lzxpress/lznt1_compress" + (f"_level{level}" if level else "")
    d = "lzxpress/lznt1_decompress" + (f"_level{level}" if level else "")
    rc = cells.get((c, "all"))
    cs, ds = mbps(c, "all"), mbps(d, "all")
    print(f"{level if level else '0 (default)':<12}" + show(cs, 8) + show(rc.get("ratio") if rc else None, 7, 3)
          + show(ds, 8) + show(cs / lz4c if cs and lz4c else None, 9, 2)
          + show(ds / lz4d if ds and lz4d else None, 9, 2) + show(packed_of(rc), 10))
fast, best = cells.get(("lzxpress/lznt1_compress_level1", "all")), cells.get(("lzxpress/lznt1_compress_level9", "all"))
if fast and best:
    smaller = 1 - fast["ratio"] / best["ratio"]
    verdict = "met" if smaller >= 0.08 else "not met"
    print(f"  level 9 is {100 * smaller:.1f}% smaller than level 1 (target 8%): {verdict}")

for (prefix, name), r in cells.items():
    if r and prefix.startswith("libfwnt/") and name == "all" and r.get("files", 0) < len(files) - 1:
        notes.append(f"{prefix}/all: {r['files']:.0f} of {len(files) - 1} files (the others skipped)")
for note in notes:
    print(note)
sys.exit(1 if failed else 0)
PY

/usr/bin/python3 "$root/bench/smb2_table.py" "$work/bench.json" "$cpu" || status=1

if [ "$linear" = 1 ]; then
  echo
  taskset -c "$cpu" "$build/bench/lzxpress_linear" || status=1
fi
exit "$status"
