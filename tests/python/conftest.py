"""Shared fixtures and stream builders for the tests of the `compression` module.

CTest runs these with PYTHONPATH set to the build directory, COMPRESSION_MODULE
naming the built shared object and COMPRESSION_SHARED_DIR the shared test data
beside the project. Run by hand, the module is whatever `import compression`
finds and the data is ../shared beside the checkout.
"""

import os
import pathlib
import random
import re
import struct
import sys

import pytest

import compression

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from shared_data import REPO, require_shared_file, shared_dir  # noqa: E402,F401

CORPUS_FILES = ("alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata", "html",
                "html_x_4", "kppkn.gtb", "lcet10.txt", "paper-100k.pdf", "plrabn12.txt",
                "urls.10K")


def module_path():
    return pathlib.Path(os.environ.get("COMPRESSION_MODULE") or compression.__file__)


def raises_message(text):
    """Expects CompressionError with exactly this message."""
    return pytest.raises(compression.CompressionError, match="^" + re.escape(text) + "$")


def random_bytes(n, seed, alphabet=256):
    """Deterministic bytes; a small alphabet makes them compressible."""
    rng = random.Random(seed)
    return bytes(rng.randrange(alphabet) for _ in range(n))


class PlainStream:
    """Builds a plain-format stream item by item, as the format lays it out:
    a flag word before every 32 items (bit 31 first, 1 for a match), matches as
    a 16-bit field ((distance - 1) << 3 | length code) with their extension
    bytes, nibble bytes shared by pairs of length-code-7 matches, and the bits
    of the last flag word that belong to no item set to 1."""

    def __init__(self):
        self.out = bytearray()
        self.flag_pos = None
        self.flags = 0
        self.count = 0
        self.pending_nibble = None

    def _item(self, is_match):
        if self.count == 0:
            self.flag_pos = len(self.out)
            self.out += b"\0\0\0\0"
        self.flags = self.flags << 1 | is_match
        self.count += 1
        if self.count == 32:
            struct.pack_into("<I", self.out, self.flag_pos, self.flags)
            self.flags = 0
            self.count = 0

    def literal(self, data):
        for b in data:
            self._item(0)
            self.out.append(b)
        return self

    def match(self, distance, length):
        """A match in the shortest form that holds its length."""
        self._item(1)
        code = min(length - 3, 7)
        self.out += struct.pack("<H", (distance - 1) << 3 | code)
        if code < 7:
            return self
        nibble = min(length - 10, 15)
        if self.pending_nibble is None:
            self.pending_nibble = len(self.out)
            self.out.append(nibble)
        else:
            self.out[self.pending_nibble] |= nibble << 4
            self.pending_nibble = None
        if nibble < 15:
            return self
        self.out.append(min(length - 25, 255))
        if length < 280:
            return self
        if length <= 65538:
            self.out += struct.pack("<H", length - 3)
        else:
            self.out += struct.pack("<HI", 0, length - 3)
        return self

    def build(self):
        """The stream so far. A group of exactly 32 items is followed by the
        flag word FF FF FF FF, as a writer ends it."""
        out = bytearray(self.out)
        if self.count:
            word = self.flags << (32 - self.count) | 0xFFFFFFFF >> self.count
            struct.pack_into("<I", out, self.flag_pos, word)
        elif out:
            out += b"\xff\xff\xff\xff"
        return bytes(out)


def smallest_huffman_stream():
    """The shortest valid LZ77+Huffman stream: symbols 0x61 and 256 (end of
    stream) with one-bit codes, then the word 0x4000 (literal 'a', end of
    stream) and a zero look-ahead word. Decodes to b"a"."""
    table = bytearray(256)
    table[0x61 // 2] = 0x10  # high nibble: symbol 0x61, length 1
    table[256 // 2] = 0x01  # low nibble: symbol 256, length 1
    return bytes(table) + struct.pack("<HH", 0x4000, 0)
