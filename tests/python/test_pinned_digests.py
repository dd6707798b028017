"""Pinned output of the codecs today, one golden row per input (the rows of
tests/golden/*.digests, read through tests/golden_digests.py): the three
compressors' streams over the corpus (the rows the native tests check too)
and over a set of generated inputs, and both decoders' results (output or
failure) on damaged and arbitrary streams, one row per source.

Speed work must leave every byte as it is: a changed row names the input
whose output changed. A row is replaced only for an intended change of
output, never to make a faster codec pass."""

import random
import struct

import pytest

import compression
from conftest import CORPUS_FILES, require_shared_file, shared_dir

from golden_digests import check as golden_check  # tests/, on the path through conftest


def generated_inputs():
    """Inputs chosen for the paths they drive: tiny sizes, flag-word and block
    boundaries, long runs, periods beyond the plain window, random data."""
    rng = random.Random(20261223)
    cases = []
    for n in (1, 2, 3, 4, 5, 31, 32, 33, 34, 100, 255, 256, 257, 4095, 4096, 65535, 65536,
              65537, 131072, 131073):
        cases.append((f"random-{n}", rng.randbytes(n)))
        cases.append((f"ab-{n}", bytes(rng.choices(b"ab", k=n))))
    for alphabet in (2, 4, 16, 64):
        cases.append((f"alphabet{alphabet}-150000", bytes(rng.choices(range(alphabet), k=150000))))
    words = [rng.randbytes(rng.randrange(1, 12)) for _ in range(300)]
    cases.append(("words-40000", b" ".join(rng.choices(words, k=40000))))
    cases.append(("zeros-200000", b"\x00" * 200000))
    cases.append(("a70000-b300-a5", b"a" * 70000 + b"b" * 300 + b"a" * 5))
    cases.append(("period9000-27000", rng.randbytes(9000) * 3))
    cases.append(("period70000-140000", rng.randbytes(70000) * 2))
    cases.append(("runs-6000", b"".join(bytes([i % 251]) * (i % 40 + 1) for i in range(6000))))
    cases.append(("random-196625", rng.randbytes(65536 * 3 + 17)))
    return [("gen-py/" + name, data) for name, data in cases]


def result_record(call, *args):
    try:
        out = call(*args)
    except compression.CompressionError:
        return b"E"
    return b"O" + struct.pack("<Q", len(out)) + out


def records_bytes(records):
    return b"".join(struct.pack("<Q", len(r)) + r for r in records)


def damaged_streams(rng, stream, count):
    """Copies of a valid stream with a few bytes changed, or cut short."""
    for _ in range(count):
        s = bytearray(stream)
        if rng.random() < 0.25 and len(s) > 1:
            del s[rng.randrange(1, len(s)):]
        else:
            for _ in range(rng.randrange(1, 4)):
                s[rng.randrange(len(s))] = rng.randrange(256)
        yield bytes(s)


def decoder_rows():
    """(name, record bytes) per source: the decoders' results on 150 damaged
    copies of each source's stream, and on arbitrary streams."""
    rng = random.Random(7)
    sources = [("random-3000", rng.randbytes(3000)),
               ("abcd-70000", bytes(rng.choices(b"abcd", k=70000))),
               ("xyz-90000", b"xyz" * 30000),
               ("alphabet8-140000", bytes(rng.choices(range(8), k=140000)))]
    rows = []
    for name, data in sources:
        plain = compression.plain_compress(data)
        records = []
        for s in damaged_streams(rng, plain, 150):
            records.append(result_record(compression.plain_decompress, s, len(data)))
            records.append(result_record(compression.plain_decompress, s, len(data) // 2 + 1))
        rows.append((f"plain/decode-damaged/{name}", records_bytes(records)))
        huffman = compression.huffman_compress(data)
        records = [result_record(compression.huffman_decompress, s, len(data))
                   for s in damaged_streams(rng, huffman, 150)]
        rows.append((f"huffman/decode-damaged/{name}", records_bytes(records)))
    records = []
    for _ in range(400):
        s = rng.randbytes(rng.randrange(0, 600))
        records.append(result_record(compression.plain_decompress, s, rng.randrange(0, 3000)))
    rows.append(("plain/decode-arbitrary/400-streams", records_bytes(records)))
    records = []
    for _ in range(200):
        # A length table that may form a valid code, then arbitrary bits.
        table = bytes(rng.choice((0x00, 0x88, 0x99, 0x89, 0x98)) for _ in range(256))
        s = table + rng.randbytes(rng.randrange(4, 400))
        records.append(result_record(compression.huffman_decompress, s, rng.randrange(1, 5000)))
    rows.append(("huffman/decode-arbitrary/200-streams", records_bytes(records)))
    return rows


def expect_rows(rows):
    failures = [m for m in (golden_check(name, data) for name, data in rows) if m]
    assert not failures, "\n".join(failures)


def compressor_rows(inputs):
    for name, data in inputs:
        yield "plain/default/" + name, compression.plain_compress(data)
        yield "huffman/default/" + name, compression.huffman_compress(data)
        yield "lznt1/default/" + name, compression.compress(data, "lznt1")


def test_compressors_over_the_corpus():
    expect_rows(compressor_rows(
        (name, require_shared_file(shared_dir() / "corpus" / name).read_bytes())
        for name in CORPUS_FILES))


def test_compressors_over_generated_inputs():
    expect_rows(compressor_rows(generated_inputs()))


def test_decoders_over_damaged_and_arbitrary_streams():
    expect_rows(decoder_rows())
