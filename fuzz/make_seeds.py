#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (fuzz/<target>/corpus/).

Each seed starts with the parameters its target reads (see the target's
source): a 24-bit size for the decoders; a flags byte (Huffman round trip) or
a 24-bit cut (small-output targets), then the repeat exponent and the 16-bit
trim of expand_input, for the others. Decoder seeds hold hand-made streams
with known contents and streams of this library's compressors, so the module
must be built first:

    PYTHONPATH=build python3 fuzz/make_seeds.py
"""

import pathlib
import struct

import compression

FUZZ = pathlib.Path(__file__).resolve().parent

TEXT = (b"It was the best of times, it was the worst of times, it was the age of "
        b"wisdom, it was the age of foolishness, it was the epoch of belief.\n")

# A pseudo-random chunk that barely compresses (xorshift, fixed seed).
def noise(n, x=0x9E3779B9):
    out = bytearray()
    for _ in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append(x & 0xFF)
    return bytes(out)


def le24(v):
    return struct.pack("<I", v)[:3]


def shape(shift, trim, chunk):
    """The expand_input header and chunk: chunk * 2**shift, less trim bytes."""
    return bytes([shift]) + struct.pack("<H", trim) + chunk


def huffman_table(lengths):
    """A 256-byte length table from {symbol: code length}."""
    table = bytearray(256)
    for symbol, length in lengths.items():
        table[symbol // 2] |= length << (4 * (symbol % 2))
    return bytes(table)


# Streams whose bytes are known independently of the compressors.
PLAIN_STREAMS = {
    "abc_x4": (12, bytes.fromhex("ffffff1f 616263 1600")),
    "a_x100": (100, bytes.fromhex("ffffff7f 61 0700 0f 4a")),
    "a_x70000": (70000, bytes.fromhex("ffffff5f 61 0700 ffffffff 61 0700 ff6911")),
    # A literal and a match of distance 1 in the 32-bit length form (40 + 3).
    "long_form": (44, bytes.fromhex("ffffff7f 78 0700 0f ff 0000 28000000")),
}
HUFFMAN_STREAMS = {
    # 0x61 and the end symbol, one bit each.
    "smallest": (1, huffman_table({0x61: 1, 256: 1}) + bytes.fromhex("00400000")),
    # abc, a match of length 6 at distance 3, then the end symbol.
    "abc_x3": (9, huffman_table({0x61: 2, 0x62: 2, 0x63: 2, 256: 3, 0x113: 3})
               + bytes.fromhex("f01b0000")),
}


def blocks_of_phrases():
    """140000 bytes of repeated words with short bursts of noise: three blocks
    whose streams hold long matches and extra-length fields, in under 7 KB."""
    words = [b"alpha", b"beta", b"gamma", b"delta", b"x" * 40, b"\n"]
    out, x = bytearray(), 12345
    while len(out) < 140000:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        if x % 50 == 0:
            out += noise(x % 300 + 1, x)
        else:
            out += words[x % len(words)] * (x % 29 + 1)
    return bytes(out[:140000])


def seeds():
    plain_data = {"text": TEXT, "zeros": bytes(100000), "noise": noise(300)}
    huffman_data = {"text": TEXT, "zeros": bytes(100000), "noise": noise(300),
                    "blocks": blocks_of_phrases()}

    # The plain decoder target asks for (first 24 bits) output bytes, the
    # Huffman ones, which refuse 0, for one more.
    decoder = {"plain_decompress": {}, "huffman_decompress": {}}
    for name, (size, stream) in PLAIN_STREAMS.items():
        decoder["plain_decompress"][name] = le24(size) + stream
    for name, data in plain_data.items():
        decoder["plain_decompress"]["ours_" + name] = le24(len(data)) + compression.plain_compress(data)
    for name, (size, stream) in HUFFMAN_STREAMS.items():
        decoder["huffman_decompress"][name] = le24(size - 1) + stream
    for name, data in huffman_data.items():
        decoder["huffman_decompress"]["ours_" + name] = (
            le24(len(data) - 1) + compression.huffman_compress(data))
    decoder["huffman_differential"] = decoder["huffman_decompress"]

    shaped = {
        "abc": shape(2, 0, b"abc"),
        "one_byte": shape(0, 0, b"a"),
        "run_65537": shape(17, 65535, b"a"),
        "text_blocks": shape(12, 0, TEXT),
        "noise": shape(0, 0, noise(200)),
        "noise_repeats": shape(6, 7, noise(160, 12345)),
    }
    return {
        **decoder,
        "plain_roundtrip": shaped,
        "huffman_roundtrip": {name: bytes([i % 2]) + s for i, (name, s) in enumerate(shaped.items())},
        "plain_small_output": {name: le24(i * 37) + s for i, (name, s) in enumerate(shaped.items())},
        "huffman_small_output": {name: le24(i * 37) + s for i, (name, s) in enumerate(shaped.items())},
    }


def main():
    for target, files in seeds().items():
        corpus = FUZZ / target / "corpus"
        corpus.mkdir(parents=True, exist_ok=True)
        for old in corpus.iterdir():
            old.unlink()
        for name, content in files.items():
            (corpus / name).write_bytes(content)
        print(f"{target}: {len(files)} seeds, {sum(map(len, files.values()))} bytes")


if __name__ == "__main__":
    main()
