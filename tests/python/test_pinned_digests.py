"""Pinned digests of what the codecs produce today: both compressors' streams
over the corpus and a set of generated inputs, and both decoders' results
(output or failure) on damaged and arbitrary streams.

Speed work must leave every byte as it is: a changed digest means a codec's
output changed. A new digest is recorded only for an intended change of
output, never to make a faster codec pass."""

import hashlib
import random
import struct

import pytest

import compression
from conftest import CORPUS_FILES, require_shared_file, shared_dir


def generated_inputs():
    """Inputs chosen for the paths they drive: tiny sizes, flag-word and block
    boundaries, long runs, periods beyond the plain window, random data."""
    rng = random.Random(20261223)
    cases = []
    for n in (1, 2, 3, 4, 5, 31, 32, 33, 34, 100, 255, 256, 257, 4095, 4096, 65535, 65536,
              65537, 131072, 131073):
        cases.append(rng.randbytes(n))
        cases.append(bytes(rng.choices(b"ab", k=n)))
    for alphabet in (2, 4, 16, 64):
        cases.append(bytes(rng.choices(range(alphabet), k=150000)))
    words = [rng.randbytes(rng.randrange(1, 12)) for _ in range(300)]
    cases.append(b" ".join(rng.choices(words, k=40000)))
    cases.append(b"\x00" * 200000)
    cases.append(b"a" * 70000 + b"b" * 300 + b"a" * 5)
    cases.append(rng.randbytes(9000) * 3)
    cases.append(rng.randbytes(70000) * 2)
    cases.append(b"".join(bytes([i % 251]) * (i % 40 + 1) for i in range(6000)))
    cases.append(rng.randbytes(65536 * 3 + 17))
    return cases


def result_record(call, *args):
    try:
        out = call(*args)
    except compression.CompressionError:
        return b"E"
    return b"O" + struct.pack("<Q", len(out)) + out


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


def compressor_records(inputs):
    for data in inputs:
        yield b"P" + result_record(compression.plain_compress, data)
        yield b"H" + result_record(compression.huffman_compress, data)


def decoder_records():
    rng = random.Random(7)
    sources = [rng.randbytes(3000), bytes(rng.choices(b"abcd", k=70000)),
               b"xyz" * 30000, bytes(rng.choices(range(8), k=140000))]
    for data in sources:
        plain = compression.plain_compress(data)
        for s in damaged_streams(rng, plain, 150):
            yield result_record(compression.plain_decompress, s, len(data))
            yield result_record(compression.plain_decompress, s, len(data) // 2 + 1)
        huffman = compression.huffman_compress(data)
        for s in damaged_streams(rng, huffman, 150):
            yield result_record(compression.huffman_decompress, s, len(data))
    for _ in range(400):
        s = rng.randbytes(rng.randrange(0, 600))
        yield result_record(compression.plain_decompress, s, rng.randrange(0, 3000))
    for _ in range(200):
        # A length table that may form a valid code, then arbitrary bits.
        table = bytes(rng.choice((0x00, 0x88, 0x99, 0x89, 0x98)) for _ in range(256))
        s = table + rng.randbytes(rng.randrange(4, 400))
        yield result_record(compression.huffman_decompress, s, rng.randrange(1, 5000))


def digest(records):
    h = hashlib.sha256()
    for r in records:
        h.update(struct.pack("<Q", len(r)))
        h.update(r)
    return h.hexdigest()


def corpus_inputs():
    return [require_shared_file(shared_dir() / "corpus" / name).read_bytes()
            for name in CORPUS_FILES]


PINNED = {
    "compressors over the corpus": (
        lambda: compressor_records(corpus_inputs()),
        "cc48028e41a54978bd5b31d23a0f827967a7b79e95b79313f59f79fed27c2371"),
    "compressors over generated inputs": (
        lambda: compressor_records(generated_inputs()),
        "d397bdc4a181c32ebadc5cd2fb198207760e1eaf5ddcbdea65c1a396632e440f"),
    "decoders over damaged and arbitrary streams": (
        decoder_records,
        "c2096133ae6046e205a8df3043890019dc8101d3114142b3fe94af1943d27168"),
}


@pytest.mark.parametrize("name", PINNED)
def test_output_is_pinned(name):
    records, expected = PINNED[name]
    assert digest(records()) == expected
