#!/usr/bin/env python3
"""Compress and decompress files in both formats and check every round trip.

For each file the table shows its size and, per format, the compressed size,
the ratio (original / compressed) and the compression and decompression speed
in MB/s of original data (1 MB = 1000000 bytes), then a total line over all
files. Each direction is repeated until it has run for --min-time seconds, so
small files give stable speeds. Both decompressors are given the original
length, as a caller that stores it would.

The LZ77+Huffman format cannot hold empty data (its compressor refuses it), so
an empty file shows "n/a" there; that is not a failure.

Exit status: 0 when every round trip gave back its file, 1 when one failed,
2 when a file could not be read.

    PYTHONPATH=build python3 tools/roundtrip.py [FILE...]

Without arguments it runs over the project's own sources, scripts and
documents.
"""

import argparse
import pathlib
import sys
import time

import compression

ROOT = pathlib.Path(__file__).resolve().parent.parent

# What the default run reads: the project's own text, found below ROOT.
DEFAULT_DIRS = ("lib", "host", "tools", "scripts", "tests", "fuzz", "bench")
DEFAULT_TOP = ("README.md", "CMakeLists.txt")
DEFAULT_SUFFIXES = {".c", ".cpp", ".h", ".py", ".sh", ".md", ".txt", ".map"}

# name, compress(data), decompress(stream, length)
FORMATS = (
    ("plain", compression.plain_compress, compression.plain_decompress),
    ("huffman", compression.huffman_compress, compression.huffman_decompress),
)


def default_files(root=ROOT):
    files = [root / name for name in DEFAULT_TOP if (root / name).is_file()]
    for d in DEFAULT_DIRS:
        files += sorted(p for p in (root / d).rglob("*")
                        if p.is_file() and p.suffix in DEFAULT_SUFFIXES
                        and "__pycache__" not in p.parts)
    return files


def timed(fn, args, min_time):
    """Runs fn(*args) until min_time seconds have passed; returns the last
    result and the seconds per call."""
    calls = 0
    start = time.perf_counter()
    while True:
        result = fn(*args)
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_time:
            return result, elapsed / calls


class Result:
    """One format's figures for one file, or the sums over several."""

    def __init__(self, status="n/a", size=0, stream_size=0, c_seconds=0.0, d_seconds=0.0):
        self.status = status  # "ok", "n/a" or "FAILED"
        self.size = size
        self.stream_size = stream_size
        self.c_seconds = c_seconds
        self.d_seconds = d_seconds

    def add(self, other):
        if other.status == "ok":
            self.status = "ok"
        self.size += other.size
        self.stream_size += other.stream_size
        self.c_seconds += other.c_seconds
        self.d_seconds += other.d_seconds


def round_trip(name, compress, decompress, data, min_time):
    """Compresses and decompresses data; returns (Result, error text or None)."""
    if not data and name == "huffman":
        return Result(), None
    try:
        stream, c_seconds = timed(compress, (data,), min_time)
        back, d_seconds = timed(decompress, (stream, len(data)), min_time)
    except compression.CompressionError as e:
        return Result("FAILED"), str(e)
    if back != data:
        return Result("FAILED"), "decompressed data differs from the original"
    return Result("ok", len(data), len(stream), c_seconds, d_seconds), None


def ratio(r):
    return f"{r.size / r.stream_size:6.2f}" if r.stream_size else f"{'-':>6}"


def speed(size, seconds):
    return f"{size / seconds / 1e6:8.1f}" if seconds > 0 else f"{'-':>8}"


def row(width, label, size, results):
    cells = [f"{label:<{width}} {size:>10}"]
    for r in results:
        if r.status == "ok":
            cells.append(f"{r.stream_size:>10} {ratio(r)} {speed(r.size, r.c_seconds)}"
                         f" {speed(r.size, r.d_seconds)}")
        else:
            cells.append(f"{r.status:>10} {'-':>6} {'-':>8} {'-':>8}")
    return "  ".join(cells)


def header(width):
    cells = [f"{'file':<{width}} {'bytes':>10}"]
    for name, _, _ in FORMATS:
        cells.append(f"{name:>10} {'ratio':>6} {'c MB/s':>8} {'d MB/s':>8}")
    return "  ".join(cells)


def display_name(path):
    try:
        return str(path.resolve().relative_to(ROOT))
    except ValueError:
        return str(path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*", type=pathlib.Path,
                        help="files to compress (default: the project's sources and documents)")
    parser.add_argument("--min-time", type=float, default=0.05,
                        help="seconds to repeat each direction per file (default 0.05)")
    args = parser.parse_args(argv)

    files = args.files or default_files()
    totals = [Result() for _ in FORMATS]
    total_size = 0
    failures = 0
    unreadable = 0

    width = max([len(display_name(p)) for p in files] + [20])
    print(header(width))
    for path in files:
        try:
            data = path.read_bytes()
        except OSError as e:
            print(f"error: cannot read {path}: {e.strerror}", file=sys.stderr)
            unreadable += 1
            continue
        results = []
        for (name, compress, decompress), total in zip(FORMATS, totals):
            result, error = round_trip(name, compress, decompress, data, args.min_time)
            if error:
                print(f"FAILED {name} round trip of {display_name(path)}: {error}",
                      file=sys.stderr)
                failures += 1
            results.append(result)
            total.add(result)
        total_size += len(data)
        print(row(width, display_name(path), len(data), results))
    print(row(width, f"total ({len(files) - unreadable} files)", total_size, totals))

    if unreadable:
        return 2
    if failures:
        print(f"{failures} round trip(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
