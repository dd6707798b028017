"""Byte-exact streams of both formats, built field by field without the
library's code: the tests state their streams and expectations with these,
and fuzz/make_seeds.py writes its hand-made seeds with them."""

import struct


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

    def complete_groups(self):
        """The stream so far, which must end with a full group of 32 items."""
        assert self.count == 0 and self.pending_nibble is None
        return bytes(self.out)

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


def abc_plain_stream():
    """Three literals and a match of distance 3 and length 9: decodes to
    b"abcabcabcabc"."""
    return PlainStream().literal(b"abc").match(3, 9).build()


def huffman_table(lengths):
    """A 256-byte length table from {symbol: code length}: symbol 2k in the low
    nibble of byte k, 2k + 1 in the high one."""
    table = bytearray(256)
    for symbol, length in lengths.items():
        table[symbol // 2] |= length << (4 * (symbol % 2))
    return bytes(table)


def smallest_huffman_stream():
    """The shortest valid LZ77+Huffman stream: symbols 0x61 and 256 (end of
    stream) with one-bit codes, then the word 0x4000 (literal 'a', end of
    stream) and a zero look-ahead word. Decodes to b"a"."""
    return huffman_table({0x61: 1, 256: 1}) + struct.pack("<HH", 0x4000, 0)


def abc_huffman_stream():
    """0x61, 0x62, 0x63 of two bits, 256 and 0x113 of three; the word 0x1BF0:
    literals 00 01 10, match 111 (length 6) with distance bit 1 (distance 3),
    end of stream 110, padding. Decodes to b"abcabcabc"."""
    return (huffman_table({0x61: 2, 0x62: 2, 0x63: 2, 256: 3, 0x113: 3})
            + struct.pack("<HH", 0x1BF0, 0))
