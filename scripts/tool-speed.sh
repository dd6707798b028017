#!/usr/bin/env bash
# The tool's decoding speed against the library's in memory, on the same
# 100 MB MAM file (the shared corpus repeated, compressed by the tool):
#   library: lzxpress_huffman_decompress into a buffer already faulted in,
#            the best case a program can have;
#   tool:    lzxpress -d -c FILE > /dev/null, the whole process (start, read,
#            allocate, decode, write), and lzxpress -d -o OUT FILE into a new
#            file beside it (the page cache's copy included).
# Each figure is the median of REPS runs (default 7) pinned to one core; a
# library run is the median of three decodes in one process.
# Usage: scripts/tool-speed.sh [--cpu N] [--reps N] [BUILD_DIR]   (default build/)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cpu=3
reps=7
while [ $# -gt 0 ]; do
  case $1 in
  --cpu) cpu=$2; shift 2 ;;
  --reps) reps=$2; shift 2 ;;
  *) break ;;
  esac
done
build=$(cd "${1:-$root/build}" && pwd)
tool="$build/programs/lzxpress"
corpus="${COMPRESSION_SHARED_DIR:-$root/../shared}/corpus"
[ -x "$tool" ] || { echo "tool-speed: no tool at $tool; build first" >&2; exit 1; }
[ -d "$corpus" ] || { echo "tool-speed: no corpus at $corpus" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lzx-tool-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$corpus" "$work/big" <<'EOF'
import pathlib, sys
data = b"".join(p.read_bytes() for p in sorted(pathlib.Path(sys.argv[1]).iterdir())
                if p.name != "README.md")
n = 100_000_000
pathlib.Path(sys.argv[2]).write_bytes((data * (n // len(data) + 1))[:n])
EOF
"$tool" "$work/big"

cat >"$work/library.cpp" <<'EOF'
// Decodes the MAM file's payload REPS times into one buffer, faulted in
// before the first run, and prints the median time in seconds. Both buffers
// are huge-page mappings as the tool's are: a program that frees 140 MB of
// 4 KiB pages leaves the next one's huge pages to wait for compaction.
#include <sys/mman.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "lzxpress_huffman.h"
static unsigned char *map(size_t size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) exit(1);
    madvise(p, size, MADV_HUGEPAGE);
    memset(p, 1, size);
    return static_cast<unsigned char *>(p);
}
int main(int argc, char **argv) {
    FILE *f = fopen(argv[1], "rb");
    fseek(f, 0, SEEK_END);
    size_t in_size = size_t(ftell(f));
    rewind(f);
    unsigned char *in = map(in_size);
    if (fread(in, 1, in_size, f) != in_size) return 1;
    fclose(f);
    size_t size = in[4] | in[5] << 8 | in[6] << 16 | size_t(in[7]) << 24;
    unsigned char *out = map(size);
    std::vector<double> times;
    for (int i = 0; i < atoi(argv[2]); i++) {
        auto start = std::chrono::steady_clock::now();
        ssize_t r = lzxpress_huffman_decompress(in + 8, in_size - 8, out, size);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (r != ssize_t(size)) return 1;
    }
    std::sort(times.begin(), times.end());
    printf("%.6f\n", times[times.size() / 2]);
}
EOF
include=$(find "$build" -name lzxpress_huffman.h -path '*include/lzxpress*' | head -n1)
include=${include:-$root/lib/compression/lzxpress_huffman.h}
c++ -O2 -I"$(dirname "$include")" -I"$root/lib/compression" "$work/library.cpp" \
  "$build/liblzxpress.a" -ltalloc -llz4 -o "$work/library"

# The library's runs and the tool's, interleaved so that the machine's load
# weighs on both alike; the tool's from fork to exit.
read -r library null file < <(python3 - "$tool" "$work" "$cpu" "$reps" <<'EOF'
import os, statistics, subprocess, sys, time
tool, work, cpu, reps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
runs = {"library": [], "null": [], "file": []}
with open(os.devnull, "wb") as null:
    for _ in range(reps):
        library = subprocess.run(["taskset", "-c", cpu, work + "/library", work + "/big.mam", "3"],
                                 capture_output=True, check=True)
        runs["library"].append(float(library.stdout))
        for kind, args in (("null", ["-d", "-c"]), ("file", ["-d", "-o", work + "/out"])):
            if os.path.exists(work + "/out"):
                os.unlink(work + "/out")
            start = time.perf_counter()
            subprocess.run(["taskset", "-c", cpu, tool, *args, work + "/big.mam"], stdout=null,
                           check=True)
            runs[kind].append(time.perf_counter() - start)
print(*(statistics.median(runs[k]) for k in ("library", "null", "file")))
EOF
)
cmp -s "$work/out" "$work/big" || { echo "tool-speed: the decoded file differs" >&2; exit 1; }
mam_size=$(stat -c %s "$work/big.mam")
awk -v lib="$library" -v null="$null" -v file="$file" -v packed="$mam_size" -v reps="$reps" '
  BEGIN {
    printf "100000000 bytes from a MAM file of %d bytes, median of %d, one core\n", packed, reps
    printf "%-44s %8s %8s %8s\n", "", "seconds", "MB/s", "x library"
    printf "%-44s %8.4f %8.1f %8.2f\n", "library, in memory", lib, 100 / lib, 1
    printf "%-44s %8.4f %8.1f %8.2f\n", "lzxpress -d -c FILE > /dev/null", null, 100 / null, lib / null
    printf "%-44s %8.4f %8.1f %8.2f\n", "lzxpress -d -o OUT FILE", file, 100 / file, lib / file
  }'
